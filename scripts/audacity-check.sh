#!/usr/bin/env bash
# Checks the built LV2 the way Audacity 3.2 uses it: the scan at first start,
# the effect's scripting command and controls, and renders at amount 50 % and
# 0 % applied through Audacity's mod-script-pipe. Runs on a private X display
# with a private HOME. Not part of the test suite; needs Debian's audacity,
# xvfb, x11-utils and sox packages.
#   scripts/audacity-check.sh [lv2-bundle-dir]
#   (default build/Lunavire_artefacts/Release/LV2/Lunavire.lv2)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUNDLE="${1:-$ROOT/build/Lunavire_artefacts/Release/LV2/Lunavire.lv2}"
MODULE=/usr/lib/audacity/modules/mod-script-pipe.so
START_TIMEOUT=60
CMD_TIMEOUT=60

die() { echo "audacity-check: $*" >&2; exit 2; }

for tool in audacity Xvfb xwininfo sox; do
  command -v "$tool" >/dev/null || die "$tool not found (apt-get install -y audacity xvfb x11-utils sox)"
done
# Runs itself again on a display of its own.
if [ -z "${LUNAVIRE_OWN_DISPLAY:-}" ]; then
  LUNAVIRE_OWN_DISPLAY=1 exec "$ROOT/tests/support/on-own-display.sh" "$0" "$@"
fi
[ -f "$MODULE" ] || die "Audacity's scripting module $MODULE is missing"
[ -f "$BUNDLE/manifest.ttl" ] || die "$BUNDLE is no LV2 bundle"
BUNDLE="$(cd "$BUNDLE" && pwd)"

# mod-script-pipe always uses these names, one pair per user, so a second
# Audacity of this user would take our commands.
TO_PIPE="/tmp/audacity_script_pipe.to.$(id -u)"
FROM_PIPE="/tmp/audacity_script_pipe.from.$(id -u)"
pgrep -u "$(id -u)" -x audacity >/dev/null && die "another Audacity of this user runs; its script pipes would clash"

WORK="$(mktemp -d "${TMPDIR:-/tmp}/lunavire-audacity.XXXXXX")"
PIDS=()
# Asks a process to end, and makes it after 5 s.
stop_pid() {
  kill -TERM "$1" 2>/dev/null || return 0
  for _ in $(seq 50); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
cleanup() {
  local i
  exec 3>&- 4<&- || true
  for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do stop_pid "${PIDS[i]}"; done
  rm -f "$TO_PIPE" "$FROM_PIPE"
  if [ -n "${LUNAVIRE_AUDACITY_KEEP:-}" ]; then echo "kept $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

FAILED=0
ok() { echo "ok: $*"; }
fail() { echo "FAIL: $*"; FAILED=1; }
fatal() {
  echo "FAIL: $*"
  [ -s "$WORK/audacity.err" ] && { echo "--- Audacity's stderr (last lines)"; grep -v 'Gdk-CRITICAL' "$WORK/audacity.err" | grep . | tail -n 20; }
  exit 1
}

# Private HOME: config, plug-in registry and temporary projects stay in WORK.
export HOME="$WORK/home" TZ=UTC
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share"
CFG="$XDG_CONFIG_HOME/audacity/audacity.cfg"
REGISTRY="$XDG_CONFIG_HOME/audacity/pluginregistry.cfg"
mkdir -p "$(dirname "$CFG")" "$WORK/tmp" "$WORK/plugins"
# libsndfile's WAV | FLOAT: exports keep every bit, with no dither.
FLOAT_WAV=$((0x10006))
# The scripting module counts as enabled only with its path and file time.
write_cfg() {
  printf '%s\n' "PrefsVersion=1.1.1r1" "[Directories]" "TempDir=$WORK/tmp" \
    "[Module]" "mod-script-pipe=$1" "[ModulePath]" "mod-script-pipe=$MODULE" \
    "[ModuleDateTime]" "mod-script-pipe=$(date -r "$MODULE" +%FT%T)" \
    "[FileFormats]" "ExportFormat_SF1=$FLOAT_WAV" \
    "[FileFormats/ExportFormat_SF1_Type]" "WAV_10000=$FLOAT_WAV" >"$CFG"
}

# A copy, so a rebuild during the run cannot swap the binary. Only this
# bundle is added to the system's LV2 folders.
cp -a "$BUNDLE" "$WORK/plugins/"
export LV2_PATH="$WORK/plugins"

# 48 kHz stereo, a sweep on the left and noise on the right: enough high
# band for the effect to act on, with headroom.
sox -R -n -r 48000 -c 2 -b 32 -e floating-point "$WORK/in.wav" synth 3 sine 50-20000 whitenoise vol 0.25

AUD_PID=
start_audacity() {
  # Audacity's LV2 scan also looks in "lv2" under the working directory,
  # and lilv crashes on such a relative folder: start where there is none.
  (cd "$WORK/tmp" && NO_AT_BRIDGE=1 exec audacity) </dev/null >>"$WORK/audacity.out" 2>>"$WORK/audacity.err" &
  AUD_PID=$!
  PIDS+=("$AUD_PID")
}
alive() { kill -0 "$AUD_PID" 2>/dev/null || fatal "Audacity exited (status $(wait "$AUD_PID"; echo $?))"; }
windows() { xwininfo -root -children 2>/dev/null | sed -n 's/^ *0x[0-9a-f]* "\(.*\)": .*/\1/p'; }

# First start, without scripting: Audacity checks the new plug-in in a
# helper process ("audacity --host"), which would load the scripting module
# too and put its own pipes in place of the main process's.
write_cfg 0
start_audacity
for _ in $(seq $((START_TIMEOUT * 10))); do
  alive
  windows | grep -qx Audacity && ! pgrep -P "$AUD_PID" >/dev/null && break
  sleep 0.1
done
windows | grep -qx Audacity || fatal "Audacity showed no main window within ${START_TIMEOUT}s"
sleep 2
# Anything besides the main window and the welcome note is a complaint.
extra=$(windows | grep -vx -e audacity -e Audacity -e 'Welcome to Audacity!' || true)
stop_pid "$AUD_PID"
if [ -n "$extra" ]; then
  fail "at first start Audacity opened: $(paste -sd ';' - <<<"$extra")"
else
  ok "first start: main window and welcome note only, no incompatible-plug-ins complaint"
fi
entry=$(awk '/^\[/ {s = $0} $0 == "Path=urn:quorel:lunavire" {p = s} END {print p}' "$REGISTRY" 2>/dev/null || true)
if [ -n "$entry" ]; then
  state=$(awk -v s="$entry" '$0 == s {on = 1; next} /^\[/ {on = 0} on && /^(Valid|Enabled)=/' "$REGISTRY" | sort | paste -sd ' ' -)
  if [ "$state" = "Enabled=1 Valid=1" ]; then ok "plug-in registry: urn:quorel:lunavire $state"; else fail "plug-in registry: urn:quorel:lunavire $state"; fi
else
  fail "urn:quorel:lunavire is not in Audacity's plug-in registry"
fi

# Audacity 3.2 ignores an LV2 effect's controls given on its command line
# (audacity/audacity#3821) and applies its current settings, but it does load
# user presets: one per amount, in the effect's settings group.
# The group is named after the registry's vendor and name; an LV2 control
# goes by its lv2:name with "_" for spaces, and a preset must set every input.
SETTINGS="$XDG_CONFIG_HOME/audacity/pluginsettings.cfg"
reg_field() { awk -v s="$entry" -v k="$1=" '$0 == s {on = 1; next} /^\[/ {on = 0} on && index($0, k) == 1 {print substr($0, length(k) + 1)}' "$REGISTRY"; }
[ -n "$entry" ] || fatal "cannot write presets without the registry entry"
group="[pluginsettings/base64\\:$(printf 'Effect_LV2_%s_%s' "$(reg_field Vendor)" "$(reg_field Name)" | base64 -w0 | sed 's/=/\\=/g')"
preset() { # name amount
  printf '%s\n' "$group/private/UserPresets/$1]" \
    "Parameters=Amount=\"$2\" Bypass=\"0\" Enabled=\"1\" Free_Wheeling=\"0\"" >>"$SETTINGS"
}
preset lunavire-check-50 50
preset lunavire-check-0 0

# Second start, with scripting; the first start's unsaved project goes, so
# no recovery dialog comes up.
write_cfg 1
rm -rf "${WORK:?}/tmp"/*
touch "$WORK/started"
start_audacity
# The module makes its pipes afresh when it starts; older ones are stale.
fresh_pipes() { [ "$(find "$TO_PIPE" "$FROM_PIPE" -newer "$WORK/started" -type p 2>/dev/null | wc -l)" = 2 ]; }
for _ in $(seq $((START_TIMEOUT * 10))); do
  alive
  fresh_pipes && break
  sleep 0.1
done
fresh_pipes || fatal "no script pipes from Audacity within ${START_TIMEOUT}s (mod-script-pipe not loaded)"
# Commands are run by the project window: wait until it is there.
for _ in $(seq $((START_TIMEOUT * 10))); do
  alive
  windows | grep -qx Audacity && break
  sleep 0.1
done
# Read-write opens never block on a FIFO, whatever the server's state.
exec 3<>"$TO_PIPE" 4<>"$FROM_PIPE"

# Sends one command; REPLY_TEXT gets the reply, the status line decides.
REPLY_TEXT=
cmd() {
  local line status=
  REPLY_TEXT=
  printf '%s\n' "$1" >&3
  while IFS= read -r -t "$CMD_TIMEOUT" line <&4; do
    case "$line" in
      "BatchCommand finished: "*) status=${line#BatchCommand finished: } ;;
      "") [ -n "$status" ] && break ;;
      *) REPLY_TEXT+="$line"$'\n' ;;
    esac
  done
  alive
  # A modal message box holds up every later command.
  [ -n "$status" ] || fatal "no reply within ${CMD_TIMEOUT}s to: $1 (windows: $(windows | grep -vx -e audacity -e 'Welcome to Audacity!' | paste -sd ';' -))"
  [ "$status" = OK ]
}

# "Effects" is no GetInfo type in 3.2 (it answers with a modal error);
# "Commands" lists effects as well.
echo "Audacity $(dpkg-query -W -f '${Version}' audacity 2>/dev/null || echo '(version unknown)'), scripting through $TO_PIPE"
cmd 'GetInfo: Type=Commands Format=JSON' || fatal "GetInfo failed: $REPLY_TEXT"
if grep -q '"id":"Lunavire"' <<<"$REPLY_TEXT"; then
  ok "scripting command for the effect: Lunavire:"
else
  fatal "Audacity lists no Lunavire command"
fi
FRAMES=$(sox --i -s "$WORK/in.wav")
render() { # name, the command's parameters
  local out="$WORK/$1.wav" settings="$2"
  cmd "Import2: Filename=$WORK/in.wav" || fatal "import failed: $REPLY_TEXT"
  cmd "SelectAll:" || fatal "select failed: $REPLY_TEXT"
  cmd "Lunavire: $settings" || { fail "Lunavire: $settings: $REPLY_TEXT"; return 1; }
  cmd "Export2: Filename=$out NumChannels=2" || fatal "export failed: $REPLY_TEXT"
  cmd "SelectAll:" && cmd "RemoveTracks:" || fatal "removing the track failed: $REPLY_TEXT"
  if [ "$(sox --i -s "$out" 2>/dev/null)" != "$FRAMES" ] || [ "$(sox --i -c "$out" 2>/dev/null)" != 2 ]; then
    fail "$1: export has $(sox --i -s "$out" 2>/dev/null || echo no) samples, $(sox --i -c "$out" 2>/dev/null || echo no) channels; input $FRAMES, 2"
    return 1
  fi
  ok "$1: applied Lunavire: $settings, exported $(sox --i -e "$out" 2>/dev/null), $(levels "$out")"
}
levels() { sox -V1 "$1" -n stats 2>&1 | awk '/^RMS lev dB/ {r = $4} /^Pk lev dB/ {p = $4} END {printf "RMS %s dBFS, peak %s dBFS", r, p}'; }
# Peak of a - b in dBFS; "-inf" when they are the same.
diff_peak() { sox -V1 -m -v 1 "$1" -v -1 "$2" -n stats 2>&1 | awk '/^Pk lev dB/ {print $4}'; }
# The delay (0..64 samples) at which b's left channel best matches a's.
delay_of() {
  paste <(sox -V1 "$1" -t dat - remix 1 trim 0.5 0.25) <(sox -V1 "$2" -t dat - remix 1 trim 0.5 0.25) | tr -d '\r' |
    awk '!/^;/ {a[++n] = $2; b[n] = $4}
      END {for (l = 0; l <= 64; l++) {e = 0; for (i = 65; i <= n; i++) {d = a[i] - b[i - l]; e += d * d}
        if (l == 0 || e < best) {best = e; lag = l}} print lag}'
}
differs() {
  local pk
  pk=$(diff_peak "$WORK/$1.wav" "$WORK/$2.wav")
  if awk -v p="$pk" 'BEGIN {exit !(p != "-inf" && p > -60)}'; then
    ok "$1 differs from $2 (peak difference $pk dBFS)"
  else
    fail "$1 does not differ from $2 (peak difference $pk dBFS)"
  fi
}

if render amount50 'Use_Preset="User Preset:lunavire-check-50"' &&
  render amount0 'Use_Preset="User Preset:lunavire-check-0"'; then
  differs amount50 in
  differs amount50 amount0
  echo "  amount0 vs input: peak difference $(diff_peak "$WORK/amount0.wav" "$WORK/in.wav") dBFS (the oversampler stays in the path)"
  echo "  amount0 lines up with the input delayed by $(delay_of "$WORK/amount0.wav" "$WORK/in.wav") samples (0: Audacity made up the plug-in's latency)"
  # Shows whether this Audacity still drops controls given inline.
  if render inline50 'Amount=50 Bypass=0 Enabled=1 Free_Wheeling=0'; then
    echo "  inline Amount=50 vs amount0: peak difference $(diff_peak "$WORK/inline50.wav" "$WORK/amount0.wav") dBFS (-inf: ignored, as in audacity#3821)"
  fi
fi
echo "took ${SECONDS}s"
if [ "$FAILED" -ne 0 ]; then echo "RESULT: FAIL"; exit 1; fi
echo "RESULT: ok"
