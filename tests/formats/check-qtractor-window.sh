#!/usr/bin/env bash
# In Debian's Qtractor (0.9.31), a session that holds the plug-in on an audio
# track with amount 50 opens the plug-in's LV2 window showing 50, while the
# transport is stopped and the plug-in has processed no audio since it was
# loaded (the track is not monitored, so Qtractor runs no plug-in chain while
# stopped). Then amount is set to 80 in Qtractor's own parameter form, and
# the window follows. What the knob shows is judged from its pixels against
# the knob's photographed frames.
#
# Everything runs on a private X display, a private JACK server and private
# HOME / XDG folders, so the check can run beside any other. Two things are
# put in front of Qtractor by a small preloaded library built here (see
# "The stand-in" below): Qtractor will not open any session without an ALSA
# sequencer (a kernel service shared by the whole machine, absent on
# machines without sound hardware), so the library answers in its place with
# a sequencer that has no other clients; and it gives Qtractor's JACK client
# a name of its own, as JACK2 names a client's socket by the client's name
# whatever the server.
#   check-qtractor-window.sh LV2_BUNDLE_DIR
set -euo pipefail
# No silent exit from set -e.
trap 'echo "FAIL: line $LINENO: \"$BASH_COMMAND\" returned $?" >&2' ERR

fail() {
  echo "FAIL: $*" >&2
  # The whole private display as it was, once the check has one.
  if [[ -n ${LUNAVIRE_OWN_DISPLAY:-} && -n ${LUNAVIRE_SCREENSHOT_DIR:-} && -d ${tmp:-} ]] &&
    import -window root "$tmp/failure.png" 2>/dev/null; then
    mkdir -p "$LUNAVIRE_SCREENSHOT_DIR" && cp "$tmp/failure.png" "$LUNAVIRE_SCREENSHOT_DIR/qtractor-failure.png" &&
      echo "the display at the failure: $LUNAVIRE_SCREENSHOT_DIR/qtractor-failure.png" >&2
  fi
  for log in "${tmp:-}"/qtractor.out "${tmp:-}"/qtractor.err "${tmp:-}"/jackd.log "${tmp:-}"/stand-in.log; do
    [[ -s "$log" ]] && { echo "--- last lines of $(basename "$log")" >&2; tail -n 40 "$log" >&2; }
  done
  exit 1
}

[[ $# -eq 2 && -d "$1" && -f "$2" ]] || { echo "usage: $0 LV2_BUNDLE_DIR STAND_IN_LIBRARY" >&2; exit 2; }
# The stand-in (tests/formats/QtractorStandIn.c) gives Qtractor a sequencer
# on a machine without sound devices and a JACK client name of this run's own.
stand_in=$(realpath "$2")
bundle=$(realpath "$1")
[[ -f "$bundle/manifest.ttl" ]] || { echo "FAIL: $bundle is no LV2 bundle" >&2; exit 1; }
repo=$(realpath "$(dirname "$0")/../..")
uri=urn:quorel:lunavire

for tool in Xvfb setpriv jackd jack_wait qtractor python3 xdotool xwininfo import convert compare; do
  command -v "$tool" >/dev/null ||
    fail "$tool not found (packages: xvfb util-linux jackd2 qtractor python3 xdotool x11-utils imagemagick)"
done

# Runs itself again on a display of its own, which holds only Qtractor's windows.
if [[ -z ${LUNAVIRE_OWN_DISPLAY:-} ]]; then
  LUNAVIRE_OWN_DISPLAY=1 exec "$repo/tests/support/on-own-display.sh" "$0" "$@"
fi

# shellcheck source=tests/formats/jalv-session.sh
source "$(dirname "$0")/jalv-session.sh"
begin_session qtractor-window

# Qtractor is ended by SIGKILL before the rest: on SIGTERM it asks, in a
# dialog, whether to save the changed session, and would hold the exit for
# end_session's grace period.
qtractor_pid=
stop_qtractor() {
  [[ -n $qtractor_pid ]] || return 0
  kill -KILL "$qtractor_pid" 2>/dev/null || true
  wait "$qtractor_pid" 2>/dev/null || true
}
trap 'stop_qtractor; end_session' EXIT

# The bundle may be rebuilt while the check runs: Qtractor loads a copy.
mkdir "$tmp/lv2"
cp -R "$bundle" "$tmp/lv2/"
[[ -f "$tmp/lv2/$(basename "$bundle")/manifest.ttl" ]] || fail "cannot copy $bundle"

# shellcheck source=tests/formats/jalv-editor.sh
source "$(dirname "$0")/jalv-editor.sh"
read_editor_geometry "$repo"

# The knob as the editor draws it (source/editor/FilmstripKnob.*): frame
# frameForProportion (p) = round (p * (numFrames - 1)), half to even as
# juce::roundToInt, of square frames frameSize wide, framesPerRow to a row,
# scaled into LunavireEditor::knobBounds(); p is the amount's place in its
# linear range (ParameterRanges::amount()).
knob_h="$repo/source/editor/FilmstripKnob.h"
num_frames=$(sed -n 's/.*static constexpr int numFrames *= *\([0-9]*\);.*/\1/p' "$knob_h")
frame_size=$(sed -n 's/.*static constexpr int frameSize *= *\([0-9]*\);.*/\1/p' "$knob_h")
frames_per_row=$(sed -n 's/.*static constexpr int framesPerRow *= *\([0-9]*\);.*/\1/p' "$knob_h")
[[ -n "$num_frames" && -n "$frame_size" && -n "$frames_per_row" ]] || fail "cannot read the filmstrip layout from $knob_h"
ranges_h="$repo/source/parameters/ParameterRanges.h"
read -r amount_min amount_max amount_skew < <(tr '\n' ' ' <"$ranges_h" |
  sed -n 's/.*NormalisableRange<float> *amount *() *{ *return *{ *\([^}]*\)}.*/\1/p' | tr -d 'f,' | awk '{ print $1, $2, $4 }')
[[ -n "${amount_skew:-}" ]] || fail "cannot read the amount range from $ranges_h"
awk -v s="$amount_skew" 'BEGIN { exit !(s == 1) }' || fail "the amount range is skewed ($amount_skew); the frame mapping here is linear"
frame_for() {
  awk -v v="$1" -v lo="$amount_min" -v hi="$amount_max" -v n="$num_frames" 'BEGIN {
    f = sprintf("%.0f", (v - lo) / (hi - lo) * (n - 1)) + 0; if (f < 0) f = 0; if (f > n - 1) f = n - 1; print f }'
}
# JUCE rounds the bounds' design values to whole pixels (kx..kh from read_editor_geometry).
knob_box=$(awk -v x="$kx" -v y="$ky" -v w="$kw" -v h="$kh" 'BEGIN {
  printf "%dx%d+%d+%d\n", w + 0.5, h + 0.5, x + 0.5, y + 0.5 }')
knob_size=${knob_box%%+*}

# Every frame of the strip, scaled to the knob's size; -crop tiles row by row.
strip="$repo/resources/knob_strip.jpg"
mkdir "$tmp/frames"
convert "$strip" -crop "${frame_size}x${frame_size}" +repage -resize "${knob_size}!" "$tmp/frames/%03d.png" ||
  fail "cannot cut $strip into frames"
[[ -f "$tmp/frames/$(printf %03d $((num_frames - 1))).png" && ! -e "$tmp/frames/$(printf %03d "$num_frames").png" ]] ||
  fail "$strip does not hold $num_frames frames of ${frame_size}x${frame_size}"
frame_file() { printf '%s/frames/%03d.png' "$tmp" "$1"; }


# Qtractor's own folders, all in $tmp: no user configuration is read, nothing
# is written outside. The options: no auto-monitor (the current track would
# otherwise run its plug-ins while stopped), no auto-save, a double click on
# a plug-in opens its own window (ctrl + double click: Qtractor's form),
# messages to the logs rather than to the messages pane.
for dir in home config cache data state run session; do mkdir -m 700 "$tmp/$dir"; done
mkdir "$tmp/config/rncbc.org"
cat >"$tmp/config/rncbc.org/Qtractor.conf" <<'EOF'
[AutoSave]
Enabled=false

[Default]
AutoMonitor=false
SessionBackup=false

[Options]
Display\StdoutCapture=false

[Plugins]
OpenEditor=true
QueryEditorType=false

[Preferences]
Dialogs\UseNativeDialogs=false

[Program]
Version=0.9.31
EOF

start_private_jack

# The session, as Qtractor 0.9.31 writes it (qtractorSession, qtractorTrack
# and qtractorPluginList::saveElement), with one audio track that holds the
# plug-in at amount 50, bypass 0. Qtractor keeps the values twice: in
# <params> by port index, and in <configs> as the plug-in's LV2 state (a
# Turtle preset of the port values, qCompress'ed - a 4-byte big-endian
# length, then zlib - in base64), which it restores after <params> and which
# wins, so both say 50. <editor-pos> and <form-pos> place the plug-in's window
# and Qtractor's form apart from each other and from the main window.
amount=50
later_amount=80
state_ttl=$(printf '<urn:qtractor:state>\n\ta pset:Preset ;\n\tlv2:appliesTo <%s> ;\n\tlv2:port [\n\t\tlv2:symbol "amount" ;\n\t\tpset:value %s.0\n\t] , [\n\t\tlv2:symbol "bypass" ;\n\t\tpset:value 0.0\n\t] , [\n\t\tlv2:symbol "enabled" ;\n\t\tpset:value 1.0\n\t] , [\n\t\tlv2:symbol "freeWheeling" ;\n\t\tpset:value 0.0\n\t] .\n\n' "$uri" "$amount"; echo x)
state_ttl=${state_ttl%x}
state_clob=$(printf '%s' "$state_ttl" | python3 -c 'import base64, sys, zlib
t = sys.stdin.buffer.read()
sys.stdout.write(base64.b64encode(len(t).to_bytes(4, "big") + zlib.compress(t)).decode())') ||
  fail "cannot encode the plug-in state"
session_name=lunavire-window
session="$tmp/session/$session_name.qtr"
cat >"$session" <<EOF
<!DOCTYPE qtractorSession>
<session version="Qtractor 0.9.31" name="$session_name">
 <properties>
  <directory>$tmp/session</directory>
  <description></description>
  <sample-rate>48000</sample-rate>
  <tempo>120</tempo>
  <ticks-per-beat>960</ticks-per-beat>
  <beats-per-bar>4</beats-per-bar>
  <beat-divisor>2</beat-divisor>
 </properties>
 <state>
  <loop-start>0</loop-start>
  <loop-end>0</loop-end>
  <punch-in>0</punch-in>
  <punch-out>0</punch-out>
 </state>
 <files>
  <audio-list/>
  <midi-list/>
 </files>
 <devices>
  <audio-engine>
   <audio-control>
    <transport-mode>duplex</transport-mode>
    <timebase>1</timebase>
   </audio-control>
   <audio-bus mode="duplex" name="Master">
    <monitor>0</monitor>
    <channels>2</channels>
    <auto-connect>1</auto-connect>
    <input-gain>1</input-gain>
    <input-panning>0</input-panning>
    <input-controllers/>
    <input-plugins/>
    <input-connects/>
    <output-gain>1</output-gain>
    <output-panning>0</output-panning>
    <output-controllers/>
    <output-plugins/>
    <output-connects/>
   </audio-bus>
  </audio-engine>
  <midi-engine>
   <midi-control>
    <mmc-mode>duplex</mmc-mode>
    <mmc-device>127</mmc-device>
    <spp-mode>duplex</spp-mode>
    <clock-mode>none</clock-mode>
   </midi-control>
   <midi-bus mode="duplex" name="Master">
    <monitor>0</monitor>
    <input-gain>1</input-gain>
    <input-panning>0</input-panning>
    <input-controllers/>
    <input-plugins>
     <audio-output-bus>0</audio-output-bus>
     <audio-output-auto-connect>1</audio-output-auto-connect>
    </input-plugins>
    <input-connects/>
    <output-gain>1</output-gain>
    <output-panning>0</output-panning>
    <output-controllers/>
    <output-plugins>
     <audio-output-bus>0</audio-output-bus>
     <audio-output-auto-connect>1</audio-output-auto-connect>
    </output-plugins>
    <output-connects/>
   </midi-bus>
  </midi-engine>
 </devices>
 <tracks>
  <view>
   <pixels-per-beat>32</pixels-per-beat>
   <horizontal-zoom>100</horizontal-zoom>
   <vertical-zoom>100</vertical-zoom>
   <snap-per-beat>4</snap-per-beat>
   <edit-head>0</edit-head>
   <edit-tail>0</edit-tail>
  </view>
  <track type="audio" name="Track 1">
   <properties>
    <input-bus>Master</input-bus>
    <output-bus>Master</output-bus>
   </properties>
   <state>
    <mute>0</mute>
    <solo>0</solo>
    <record>0</record>
    <monitor>0</monitor>
    <gain>1</gain>
    <panning>0</panning>
   </state>
   <view>
    <height>96</height>
    <background-color>#ccffff</background-color>
    <foreground-color>#667f7f</foreground-color>
   </view>
   <controllers/>
   <clips/>
   <plugins>
    <plugin type="LV2">
     <filename>$uri</filename>
     <index>0</index>
     <label>Lunavire</label>
     <preset></preset>
     <direct-access-param>-1</direct-access-param>
     <activated>1</activated>
     <configs>
      <config type="urn:qtractor:state#type" key="urn:qtractor:state#key">$state_clob</config>
     </configs>
     <params>
      <param name="Enabled" index="6">1</param>
      <param name="Amount" index="4">$amount</param>
      <param name="Free Wheeling" index="8">0</param>
      <param name="Bypass" index="5">0</param>
     </params>
     <controllers/>
     <editor-pos>1050,100</editor-pos>
     <form-pos>100,850</form-pos>
    </plugin>
   </plugins>
  </track>
 </tracks>
</session>
EOF

(cd "$tmp/session" && exec env -u DBUS_SESSION_BUS_ADDRESS -u SESSION_MANAGER -u NSM_URL \
  HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache" XDG_DATA_HOME="$tmp/data" \
  XDG_STATE_HOME="$tmp/state" XDG_RUNTIME_DIR="$tmp/run" QT_QPA_PLATFORM=xcb QT_ACCESSIBILITY=0 NO_AT_BRIDGE=1 \
  LV2_PATH="$tmp/lv2" LUNAVIRE_JACK_CLIENT="$jack_id-qtractor" LD_PRELOAD="$stand_in" \
  qtractor "$session") </dev/null >"$tmp/qtractor.out" 2>"$tmp/qtractor.err" &
qtractor_pid=$!

qtractor_alive() {
  local status=0
  kill -0 "$qtractor_pid" 2>/dev/null && return
  wait "$qtractor_pid" || status=$?
  qtractor_pid=
  fail "qtractor exited with status $status (display $DISPLAY, JACK server $jack_id)"
}

save_shot() {
  [[ -z "${LUNAVIRE_SCREENSHOT_DIR:-}" || ! -f "$tmp/$1.png" ]] ||
    { mkdir -p "$LUNAVIRE_SCREENSHOT_DIR" && cp "$tmp/$1.png" "$LUNAVIRE_SCREENSHOT_DIR/qtractor-$1.png"; }
}

# Moves the pointer to ($1,$2) on the screen and waits until it is there.
point_at() {
  xdotool mousemove "$1" "$2"
  for _ in $(seq 50); do
    [[ "$(xdotool getmouselocation --shell | sed -n 's/^[XY]=//p' | tr '\n' ' ')" == "$1 $2 " ]] && return
    sleep 0.1
  done
  fail "the pointer did not reach ($1,$2)"
}

window_origin() { xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF } END { print x, y }'; }

# Qtractor's main window names the session once it is open.
main=
deadline=$((SECONDS + 30))
while ((SECONDS < deadline)); do
  qtractor_alive
  main=$(xwininfo -root -children 2>/dev/null | awk -v name="/$session_name.qtr" 'index($0, name) { print $1; exit }')
  [[ -n "$main" ]] && xwininfo -id "$main" 2>/dev/null | grep -q 'Map State: IsViewable' && break
  main=
  sleep 0.1
done
[[ -n "$main" ]] || fail "Qtractor did not open $session within 30 s"
echo "ok: Qtractor opened the session (window $main on $DISPLAY, JACK server $jack_id)"

# The plug-in's entry in the track's plug-in list, in the Bus column of the
# track list, measured in Qtractor 0.9.31's main window on this layout (the
# first track's header, height 96).
read -r main_x main_y < <(window_origin "$main")
item_x=$((main_x + 177))
item_y=$((main_y + 180))

# A double click on the entry opens the plug-in's window (ctrl + double click
# opens Qtractor's own form); tried again every 5 s, within 30 s.
window=
deadline=$((SECONDS + 30))
next_click=$SECONDS
while ((SECONDS < deadline)); do
  qtractor_alive
  if ((SECONDS >= next_click)); then
    point_at "$item_x" "$item_y"
    xdotool click --repeat 2 --delay 80 1
    next_click=$((SECONDS + 5))
  fi
  window=$(find_editor)
  [[ -n "$window" ]] && xwininfo -id "$window" 2>/dev/null | grep -q 'Map State: IsViewable' && break
  window=
  sleep 0.1
done
[[ -n "$window" ]] || fail "no ${editor_w}x${editor_h_px} plug-in window within 30 s of double clicks at ($item_x,$item_y)"
echo "ok: a double click on the track's plug-in entry opened the plug-in's window $window (${editor_w}x${editor_h_px})"

# A fresh screenshot of the editor $1.png and its knob $1-knob.png; a failed
# capture is retried, as X calls can fail while the window tree changes.
shot() {
  for _ in 1 2 3; do
    import -window "$window" "$tmp/$1.png" 2>>"$tmp/import.log" &&
      convert "$tmp/$1.png" -crop "$knob_box" +repage "$tmp/$1-knob.png" && return
    sleep 0.1
  done
  return 1
}

# Root mean square difference, 0..1, of two pictures of one size.
rmse() {
  local out status=0
  out=$(compare -metric RMSE "$1" "$2" null: 2>&1) || status=$?
  ((status <= 1)) || return 1
  sed -n 's/.*(\([0-9.e+-]*\))$/\1/p' <<<"$out"
}

# Waits up to 20 s for the knob in screenshot $3 to show amount $1: at most
# half as far from that amount's frame as from the frame of amount $2, and
# then, of all frames, nearest that amount's.
shows_amount() {
  local value=$1 other=$2 name=$3 frame other_frame near="" far="" nearest
  frame=$(frame_for "$value")
  other_frame=$(frame_for "$other")
  local deadline=$((SECONDS + 20))
  while ((SECONDS < deadline)); do
    qtractor_alive
    if shot "$name"; then
      near=$(rmse "$tmp/$name-knob.png" "$(frame_file "$frame")") || near=""
      far=$(rmse "$tmp/$name-knob.png" "$(frame_file "$other_frame")") || far=""
      [[ -n "$near" && -n "$far" ]] && awk -v n="$near" -v f="$far" 'BEGIN { exit !(2 * n < f) }' && break
    fi
    sleep 0.2
  done
  save_shot "$name"
  if ! { [[ -n "$near" && -n "$far" ]] && awk -v n="$near" -v f="$far" 'BEGIN { exit !(2 * n < f) }'; }; then
    fail "the knob does not show amount $value within 20 s: RMSE ${near:-none} to frame $frame (amount $value), ${far:-none} to frame $other_frame (amount $other)"
  fi
  nearest=$(for f in $(seq 0 $((num_frames - 1))); do
    printf '%s %d\n' "$(rmse "$tmp/$name-knob.png" "$(frame_file "$f")")" "$f"
  done | sort -g | head -n 1)
  [[ "${nearest#* }" == "$frame" ]] ||
    fail "the knob is nearest frame ${nearest#* } (RMSE ${nearest% *}), not frame $frame of amount $value (RMSE $near)"
  echo "ok: the knob shows amount $value: nearest of all $num_frames frames is frame $frame (RMSE $near; frame $other_frame of amount $other: $far)"
}

shows_amount "$amount" 0 window-stopped
echo "ok: the window shows the session's amount $amount with the transport stopped (screenshot qtractor-window-stopped.png)"
lamp=$(mean_of "$tmp/window-stopped.png" "$lamp_window_box")
is_lit "$lamp" || fail "the lamp is not lit for the session's bypass 0 (mean $lamp, lit near $lit_ref, dark near $dark_ref)"
echo "ok: the lamp is lit for the session's bypass 0 (mean $lamp, lit near $lit_ref)"

# Qtractor's own form for the plug-in: a window of the same title that is
# not the plug-in's window.
find_form() {
  xwininfo -root -children 2>/dev/null | awk -v size="${editor_w}x${editor_h_px}+" '
    /"Lunavire - / && index($0, size) == 0 { print $1; exit }'
}
form=
deadline=$((SECONDS + 20))
next_click=$SECONDS
while ((SECONDS < deadline)); do
  qtractor_alive
  if ((SECONDS >= next_click)); then
    point_at "$item_x" "$item_y"
    xdotool keydown ctrl click --repeat 2 --delay 80 1 keyup ctrl
    next_click=$((SECONDS + 5))
  fi
  form=$(find_form)
  [[ -n "$form" ]] && xwininfo -id "$form" 2>/dev/null | grep -q 'Map State: IsViewable' && break
  form=
  sleep 0.1
done
[[ -n "$form" ]] || fail "Qtractor's form for the plug-in did not open within 20 s of ctrl + double clicks at ($item_x,$item_y)"
echo "ok: a ctrl + double click opened Qtractor's form for the plug-in (window $form)"

# The Amount field (its spin box, right of the slider), measured in Qtractor
# 0.9.31's form on this layout: all selected, typed over, entered.
read -r form_x form_y < <(window_origin "$form")
point_at $((form_x + 408)) $((form_y + 94))
xdotool click 1
sleep 0.2
xdotool key ctrl+a
xdotool type --delay 50 "$later_amount"
xdotool key Return
shows_amount "$later_amount" "$amount" window-followed
echo "ok: the window follows amount $later_amount set in Qtractor's form (screenshot qtractor-window-followed.png)"
echo "ok: Qtractor shows the session's amount in the plug-in's window while stopped"
