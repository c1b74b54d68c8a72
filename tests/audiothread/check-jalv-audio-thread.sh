#!/usr/bin/env bash
# Debian's LV2 reference host jalv.gtk3, with the plug-in's window open, runs
# the plug-in with the audio-thread probe preloaded while the host switches
# presets from its menu (the window follows each) and the user drags the
# knob. On the audio thread, with the sound binary on the stack, the probe
# must see no allocation, lock, wait or system call. On a private display
# and JACK server, so the check can run beside any other.
# Usage: check-jalv-audio-thread.sh LV2_BUNDLE_DIR PROBE_LIBRARY
set -euo pipefail
trap 'echo "FAIL: line $LINENO: \"$BASH_COMMAND\" returned $?" >&2' ERR

fail() {
  echo "FAIL: $*" >&2
  for log in "${tmp:-}"/report "${tmp:-}"/jalv.out "${tmp:-}"/jalv.err "${tmp:-}"/jackd.log; do
    [[ -s "$log" ]] && { echo "--- last lines of $(basename "$log")" >&2; tail -n 60 "$log" >&2; }
  done
  exit 1
}

[[ $# -eq 2 && -d "$1" && -f "$2" ]] || { echo "usage: $0 LV2_BUNDLE_DIR PROBE_LIBRARY" >&2; exit 2; }
bundle=$(realpath "$1")
probe=$(realpath "$2")
repo=$(realpath "$(dirname "$0")/../..")
formats="$repo/tests/formats"
uri=urn:quorel:lunavire

for tool in Xvfb jackd jack_wait jalv.gtk3 xdotool xwininfo import convert; do
  command -v "$tool" >/dev/null || fail "$tool not found (packages: xvfb jackd2 jalv xdotool x11-utils imagemagick)"
done

if [[ -z ${LUNAVIRE_OWN_DISPLAY:-} ]]; then
  LUNAVIRE_OWN_DISPLAY=1 exec "$repo/tests/support/on-own-display.sh" "$0" "$@"
fi

# shellcheck source=tests/formats/jalv-editor.sh
source "$formats/jalv-editor.sh"
read_editor_geometry "$repo"
# shellcheck source=tests/formats/jalv-session.sh
source "$formats/jalv-session.sh"
begin_session jalv-audio-thread
start_private_jack

# Two presets of our own, in a bundle beside the plug-in's: a quiet one and
# one with the plug-in bypassed, so the lamp tells which is on.
mkdir -p "$tmp/lv2/presets.lv2"
cat >"$tmp/lv2/presets.lv2/manifest.ttl" <<TTL
@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .

<urn:lunavire-test:high> a pset:Preset ; lv2:appliesTo <$uri> ; rdfs:label "High" ;
    lv2:port [ lv2:symbol "amount" ; pset:value 90.0 ] , [ lv2:symbol "bypass" ; pset:value 1.0 ] .
<urn:lunavire-test:low> a pset:Preset ; lv2:appliesTo <$uri> ; rdfs:label "Low" ;
    lv2:port [ lv2:symbol "amount" ; pset:value 20.0 ] , [ lv2:symbol "bypass" ; pset:value 0.0 ] .
TTL

mkdir -m 700 "$tmp/run"
LV2_PATH="$(dirname "$bundle"):$tmp/lv2" XDG_RUNTIME_DIR="$tmp/run" NO_AT_BRIDGE=1 \
  LD_PRELOAD="$probe" LUNAVIRE_PROBE_ANY_THREAD=1 LUNAVIRE_PROBE_MODULES="$(basename "$(ls "$bundle"/lib*.so | grep -v UI)")" \
  LUNAVIRE_PROBE_REPORT="$tmp/report" \
  jalv.gtk3 --jack-name "$jack_id" -x "$uri" </dev/null >"$tmp/jalv.out" 2>"$tmp/jalv.err" &
jalv_pid=$!
pids+=("$jalv_pid")


lamp_of() {
  for _ in 1 2 3; do
    import -window "$window" "$tmp/shot.png" 2>>"$tmp/import.log" && mean_of "$tmp/shot.png" "$lamp_window_box" && return
    sleep 0.1
  done
  return 1
}

# Waits up to $3 tenths of a second for the lamp to be lit or dark.
lamp_is() {
  local lamp=""
  for _ in $(seq "$2"); do
    jalv_alive
    lamp=$(lamp_of) && "is_$1" "$lamp" && return
    sleep 0.1
  done
  echo "${lamp:-none}"
  return 1
}

wait_lamp() {
  local lamp
  lamp=$(lamp_is "$1" 100) ||
    fail "the lamp is not $1 within 10 s ($2; mean $lamp, lit near $lit_ref, dark near $dark_ref)"
}

window=
for _ in $(seq 200); do
  jalv_alive
  window=$(find_editor)
  [[ -n "$window" ]] && xwininfo -id "$window" 2>/dev/null | grep -q 'Map State: IsViewable' && break
  window=
  sleep 0.1
done
[[ -n "$window" ]] || fail "no ${editor_w}x${editor_h_px} editor window within 20 s"
wait_lamp lit "the window opened"
top=$(xdotool search --sync --onlyvisible --limit 1 --pid "$jalv_pid" --name '^Lunavire$')

# Presets from jalv's menu, one after the other, 22 times: a click on
# "Presets" in the menu bar (its second title) opens it, and the keys pick the
# third or the fourth item (after Save and Delete come the two presets, in an
# order lilv does not fix). One of them bypasses, so every switch shows in the
# lamp. Keys sent while GTK is still busy may be lost: then the menu is closed
# and the choice made again.
pick() {
  xdotool key Escape Escape
  xdotool mousemove --window "$top" 70 12 click 1
  sleep 0.3
  # shellcheck disable=SC2046
  xdotool key $(printf 'Down %.0s' $(seq "$1")) Return
}
opposite() { [[ $1 == lit ]] && echo dark || echo lit; }

# The first pick tells which of the two the third item is: dark within a few
# seconds is the bypassing preset, else it is the other, which keeps the
# start's lit lamp.
pick 3
if lamp_is dark 50 >/dev/null; then third=dark; else third=lit; fi
for i in $(seq 2 22); do
  if ((i % 2)); then steps=3 state=$third; else steps=4 state=$(opposite "$third"); fi
  switched=
  for attempt in 1 2 3 4 5 6 7 8; do
    pick "$steps"
    lamp_is "$state" 50 >/dev/null && { switched=1; break; }
  done
  [[ -n "$switched" ]] || wait_lamp "$state" "preset $i, after 8 tries"
done
echo "ok: 22 presets switched from jalv's menu, the window followed each"

# The user drags the knob up and down a few times.
read -r root_x root_y < <(xwininfo -id "$window" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF } END { print x, y }')
for _ in 1 2 3; do
  xdotool mousemove "$((root_x + knob_x))" "$((root_y + knob_y))" mousedown 1
  for step in $(seq 0 5 150) $(seq 150 -5 0); do
    xdotool mousemove "$((root_x + knob_x))" "$((root_y + knob_y - step))"
  done
  xdotool mouseup 1
done
jalv_alive
echo "ok: the knob dragged"

# jalv ends cleanly on TERM, and the probe writes its report as it exits.
kill -TERM "$jalv_pid"
for _ in $(seq 100); do kill -0 "$jalv_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$jalv_pid" 2>/dev/null && fail "jalv.gtk3 did not exit within 10 s of TERM"
[[ -s "$tmp/report" ]] || fail "the probe wrote no report (was it preloaded?)"
calls=$(sed -n 's/^calls //p' "$tmp/report")
[[ "$calls" == 0 ]] || fail "$calls calls on the audio thread with the plug-in on the stack; the report's stacks follow"
echo "ok: no allocation, lock, wait or system call on jalv's audio thread with the plug-in on the stack"
