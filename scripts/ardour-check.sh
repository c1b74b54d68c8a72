#!/usr/bin/env bash
# Checks the built VST3 and LV2 the way an Ardour 7 session uses them: scan,
# latency, export at amount 37 %, plug-in vs host bypass, an amount automation
# lane played back, save/reload, and
# VST3 vs LV2 renders. Headless via ardour7-lua (dummy backend, no sound card).
# Not part of the test suite; needs Debian's ardour and sox packages.
#   scripts/ardour-check.sh [build-dir]   (default build/)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
ART="$BUILD/Lunavire_artefacts/Release"
LUA_DIR="$ROOT/scripts/ardour"
ARDOUR_LIB="${ARDOUR_LIB_DIR:-/usr/lib/ardour7}"
RETRIES=3
PHASE_TIMEOUT=300

die() { echo "ardour-check: $*" >&2; exit 1; }

command -v ardour7-lua >/dev/null || die "ardour7-lua not found (apt-get install -y ardour)"
command -v sox >/dev/null || die "sox not found (apt-get install -y sox)"
[ -x "$ARDOUR_LIB/ardour-vst3-scanner" ] || die "Ardour's VST3 scanner not in $ARDOUR_LIB (set ARDOUR_LIB_DIR)"
[ -d "$ART" ] || die "no plug-ins built in $ART"
for f in session.lua test-signal.lua float-wav.format float-wav.preset; do
  [ -f "$LUA_DIR/$f" ] || die "missing $LUA_DIR/$f"
done

WORK="$(mktemp -d "${TMPDIR:-/tmp}/lunavire-ardour.XXXXXX")"
cleanup() { if [ -n "${LUNAVIRE_ARDOUR_KEEP:-}" ]; then echo "kept $WORK"; else rm -rf "$WORK"; fi; }
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A private HOME keeps Ardour's config, plug-in cache and scan log away from
# the user's own, and lets us add the export preset and signal generator.
export HOME="$WORK/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share"
mkdir -p "$XDG_CONFIG_HOME/ardour7/export" "$XDG_CONFIG_HOME/ardour7/scripts" "$WORK/empty"
cp "$LUA_DIR/float-wav.format" "$LUA_DIR/float-wav.preset" "$XDG_CONFIG_HOME/ardour7/export/"
cp "$LUA_DIR/test-signal.lua" "$XDG_CONFIG_HOME/ardour7/scripts/_lunavire_check_signal.lua"
# Only the plug-in under test is scanned.
export LADSPA_PATH="$WORK/empty" VST_PATH="$WORK/empty" LXVST_PATH="$WORK/empty"

# Copies, so a rebuild during the run cannot swap a binary mid-check.
mkdir -p "$WORK/plugins/VST3" "$WORK/plugins/LV2"
VST3_SRC="$ART/VST3/Lunavire.vst3"
LV2_SRC="$ART/LV2/Lunavire.lv2"
HAVE_VST3=; HAVE_LV2=
if [ -f "$VST3_SRC/Contents/x86_64-linux/Lunavire.so" ]; then cp -a "$VST3_SRC" "$WORK/plugins/VST3/"; HAVE_VST3=1; fi
if [ -f "$LV2_SRC/manifest.ttl" ] && [ -f "$LV2_SRC/libLunavire.so" ]; then cp -a "$LV2_SRC" "$WORK/plugins/LV2/"; HAVE_LV2=1; fi
[ -n "$HAVE_VST3$HAVE_LV2" ] || die "neither $VST3_SRC nor $LV2_SRC is built"

FAILED=0
CRASHES=0
FRAMES=

get() { grep "^@@$2=" "$1" | tail -1 | cut -d= -f2- || true; }

# Offset and size of a WAV's data chunk, so headers (PEAK holds a timestamp)
# are left out of the bit comparison.
wav_data() {
  local f="$1" off=12 size id total
  total=$(stat -c %s "$f")
  while [ $((off + 8)) -le "$total" ]; do
    id=$(dd if="$f" bs=1 skip="$off" count=4 status=none)
    size=$(od -An -tu4 -j $((off + 4)) -N4 "$f" | tr -d ' ')
    if [ "$id" = data ]; then
      tail -c +$((off + 9)) "$f" | head -c "$size"
      return 0
    fi
    off=$((off + 8 + size + size % 2))
  done
  return 1
}

wav_ok() {
  [ -s "$1" ] && [ "$(sox --i -s "$1" 2>/dev/null)" = "$FRAMES" ] && [ "$(sox --i -c "$1" 2>/dev/null)" = 2 ]
}

levels() {
  sox "$1" -n stats 2>&1 | awk '/^RMS lev dB/ {r=$4} /^Pk lev dB/ {p=$4} END {printf "%s %s", r, p}'
}

describe_levels() {
  local r p dr dp
  read -r r p < <(levels "$1")
  if [ -n "${2:-}" ]; then
    read -r dr dp < <(levels "$2")
    awk -v r="$r" -v p="$p" -v dr="$dr" -v dp="$dp" \
      'BEGIN {printf "RMS %.2f dBFS (%+.2f dB vs input), peak %.2f dBFS (%+.2f dB)", r, r - dr, p, p - dp}'
  else
    awk -v r="$r" -v p="$p" 'BEGIN {printf "RMS %.2f dBFS, peak %.2f dBFS", r, p}'
  fi
}

compare() {
  local a="$1" b="$2" pk
  if cmp -s <(wav_data "$a") <(wav_data "$b"); then
    echo "bit-equal"
    return
  fi
  pk=$(sox -m -v 1 "$a" -v -1 "$b" -n stats 2>&1 | awk '/^Pk lev dB/ {print $4}')
  if [ "$pk" = "-inf" ]; then
    echo "differ, max |diff| below sox's 32-bit resolution"
  else
    echo "differ, max |diff| $pk dBFS"
  fi
}

# RMS in dBFS of what separates $1 from $2 over $4 s from $3 s.
diff_rms() {
  sox -m -v 1 "$1" -v -1 "$2" -n trim "$3" "$4" stats 2>&1 | awk '/^RMS lev dB/ {print $4}'
}

# The lane holds amount at 0 for the first second, ramps it to 100 % and
# holds it there for the last. Amount 0 sounds like the plug-in's bypass
# (the oversampling filters stay), so the band added on top of the bypass
# render must be absent at first, then grow past the steady 37 % render's.
automation_effect() {
  local dir="$1" by="$1/param-bypass.wav" s a p prev=-999 line="" ok=0
  [ -f "$dir/processed.wav" ] && [ -f "$by" ] || { echo "  FAIL automation: no steady renders to compare with"; return 1; }
  for s in 0 1 2 3; do
    a=$(diff_rms "$dir/automated.wav" "$by" "$s" 1); p=$(diff_rms "$dir/processed.wav" "$by" "$s" 1)
    line="$line ${s}s $a (37 %: $p)"
    case $s in
      0) awk -v a="$a" 'BEGIN {exit !(a == "-inf" || a + 0 < -90)}' || { echo "  FAIL automation: amount 0 does not sound like the bypass ($a dBFS apart)"; ok=1; } ;;
      *) awk -v a="$a" -v b="$prev" 'BEGIN {exit !(a + 0 > b + 1)}' || { echo "  FAIL automation: the band does not grow in second $s ($a after $prev)"; ok=1; } ;;
    esac
    prev=$a
  done
  awk -v a="$a" -v p="$p" 'BEGIN {exit !(a + 0 > p + 6)}' || { echo "  FAIL automation: amount 100 % adds no more than the steady 37 % ($a vs $p)"; ok=1; }
  echo "    band added over the bypass render per second (dBFS RMS):$line"
  return $ok
}

# Runs one ardour7-lua phase; retries when the host crashes. Sets PHASE_LOG.
phase() {
  local fmt="$1" label="$2" out="$3"; shift 3
  local dir="$WORK/$fmt" attempt=0 rc err why msg
  while :; do
    PHASE_LOG="$dir/$label.$attempt.log"
    [ -n "$out" ] && rm -f "$out"
    [ "$label" = setup ] && rm -rf "$dir/session"
    rc=0
    # The subshell keeps bash's own "Aborted" notice in the log.
    (VST3_PATH="$WORK/plugins/VST3" LV2_PATH="$WORK/plugins/LV2" \
      timeout "$PHASE_TIMEOUT" ardour7-lua "$LUA_DIR/session.lua" "$@"; exit $?) >"$PHASE_LOG" 2>&1 || rc=$?
    err=$(get "$PHASE_LOG" error)
    if [ "$rc" -eq 0 ] && grep -q '^@@done=' "$PHASE_LOG" && { [ -z "$out" ] || wav_ok "$out"; }; then
      return 0
    fi
    if [ -n "$err" ]; then
      echo "  FAIL $label: $err"
      return 1
    fi
    if [ "$rc" -eq 124 ]; then why="timed out after ${PHASE_TIMEOUT}s"
    elif [ "$rc" -gt 128 ]; then why="died of SIG$(kill -l $((rc - 128)) 2>/dev/null || echo $((rc - 128)))"
    elif [ "$rc" -eq 0 ]; then why="exited without finishing"
    else why="exited with $rc"; fi
    msg=$(grep -m1 -E 'free\(\)|munmap_chunk|double free|corrupted|Segmentation|Error:' "$PHASE_LOG" || true)
    [ -n "$msg" ] && why="$why ($msg)"
    if [ -n "$out" ] && wav_ok "$out"; then why="$why after its export was written"; fi
    CRASHES=$((CRASHES + 1))
    if [ "$attempt" -ge "$RETRIES" ]; then
      echo "  FAIL $label: host $why; gave up after $RETRIES retries"
      return 1
    fi
    attempt=$((attempt + 1))
    echo "  ! host crashed in $label: $why; retrying ($attempt/$RETRIES)"
  done
}

render() {
  local fmt="$1" variant="$2"
  phase "$fmt" "$variant" "$WORK/$fmt/$variant.wav" render "$WORK/$fmt/session" "$fmt" "$variant" "$WORK/$fmt/$variant.wav"
}

check_format() {
  local fmt="$1" src="$2" dir="$WORK/$1" log found v saved same
  mkdir -p "$dir"
  echo "== $fmt: $src (built $(date -r "$src" '+%F %T'))"

  if [ "$fmt" = VST3 ]; then
    # ardour7-lua only reads the plug-in cache (discovering at start crashes
    # it), so Ardour's own scanner fills the cache as the GUI's scan would.
    if ! LD_LIBRARY_PATH="$ARDOUR_LIB" ARDOUR_DATA_PATH=/usr/share/ardour7 ARDOUR_CONFIG_PATH=/etc/ardour7 \
        ARDOUR_DLL_PATH="$ARDOUR_LIB" timeout 120 "$ARDOUR_LIB/ardour-vst3-scanner" -f \
        "$WORK/plugins/VST3/Lunavire.vst3" >"$dir/scan.log" 2>&1; then
      echo "  FAIL scan: ardour-vst3-scanner rejected the bundle: $(grep -m1 -iE 'error|fail' "$dir/scan.log" || tail -1 "$dir/scan.log")"
      FAILED=1; return
    fi
  fi

  if ! phase "$fmt" setup "" setup "$dir/session" "$fmt"; then FAILED=1; return; fi
  log=$PHASE_LOG
  found=$(get "$log" found)
  if [ "${found%%:*}" != yes ]; then
    echo "  FAIL scan: Ardour did not find Lunavire $fmt"
    FAILED=1; return
  fi
  echo "  scan: plug-in found: $found"
  v=$(get "$log" region)
  if [ -z "$FRAMES" ]; then FRAMES=$v; elif [ "$v" != "$FRAMES" ]; then echo "  FAIL setup: region has $v samples, expected $FRAMES"; FAILED=1; return; fi
  echo "  session: one stereo track, generated sweep+noise region of $FRAMES samples at 48 kHz"

  if render "$fmt" dry; then
    echo "  input (no plug-in) render: $(describe_levels "$dir/dry.wav")"
  else FAILED=1; return; fi

  if render "$fmt" processed; then
    log=$PHASE_LOG
    echo "  latency Ardour sees for the insert: $(get "$log" latency) samples"
    echo "  amount set to 37 %, control reads $(get "$log" value-amount)"
    echo "  processed render: exported; $(describe_levels "$dir/processed.wav" "$dir/dry.wav")"
    echo "    vs input: $(compare "$dir/processed.wav" "$dir/dry.wav")"
  else FAILED=1; fi

  if render "$fmt" param-bypass; then
    log=$PHASE_LOG
    echo "  plug-in bypass parameter set, reads $(get "$log" value-bypass): exported"
    echo "    $(describe_levels "$dir/param-bypass.wav" "$dir/dry.wav")"
    [ -f "$dir/processed.wav" ] && echo "    vs processed: $(compare "$dir/param-bypass.wav" "$dir/processed.wav")"
    echo "    vs input: $(compare "$dir/param-bypass.wav" "$dir/dry.wav")"
  else FAILED=1; fi

  if render "$fmt" host-bypass; then
    log=$PHASE_LOG
    v="host enabled=$(get "$log" host-enabled), processor active=$(get "$log" active)"
    [ -n "$(get "$log" value-enabled)" ] && v="$v, lv2:enabled port=$(get "$log" value-enabled | cut -d' ' -f1)"
    [ -n "$(get "$log" value-bypass)" ] && v="$v, Ardour's bypass control=$(get "$log" value-bypass | cut -d' ' -f1)"
    echo "  host bypass ($v): exported"
    echo "    $(describe_levels "$dir/host-bypass.wav" "$dir/dry.wav")"
    [ -f "$dir/processed.wav" ] && echo "    vs processed: $(compare "$dir/host-bypass.wav" "$dir/processed.wav")"
    echo "    vs input: $(compare "$dir/host-bypass.wav" "$dir/dry.wav")"
    if [ -f "$dir/param-bypass.wav" ]; then
      v=$(compare "$dir/host-bypass.wav" "$dir/param-bypass.wav")
      echo "    vs plug-in bypass: $v"
    fi
  else FAILED=1; fi

  if render "$fmt" automated; then
    log=$PHASE_LOG
    echo "  amount automation lane ($(get "$log" automation)): exported; control back at the start reads $(get "$log" after-amount | cut -d' ' -f1)"
    automation_effect "$dir" || FAILED=1
  else FAILED=1; fi

  if phase "$fmt" save "" save "$dir/session" "$fmt"; then
    log=$PHASE_LOG
    saved=$(get "$log" saved-amount | cut -d' ' -f1)
    echo "  saved with Ardour's controls at amount $saved, bypass $(get "$log" saved-bypass | cut -d' ' -f1)"
    if phase "$fmt" reload "$dir/reloaded.wav" reload "$dir/session" "$fmt" x "$dir/reloaded.wav"; then
      log=$PHASE_LOG
      v=$(get "$log" reloaded-amount | cut -d' ' -f1)
      echo "  after reload Ardour's controls read: amount $v, bypass $(get "$log" reloaded-bypass | cut -d' ' -f1), latency $(get "$log" latency)"
      [ "$v" = "$saved" ] || { echo "  FAIL Ardour's amount control reads $v after the reload, saved $saved"; FAILED=1; }
      if [ -f "$dir/processed.wav" ]; then
        same=$(compare "$dir/reloaded.wav" "$dir/processed.wav")
        echo "    reloaded render vs processed: $same"
      fi
    else FAILED=1; fi
  else FAILED=1; fi

  # A session saved with the plug-in bypassed by Ardour's own switch opens
  # bypassed: it sounds as the host bypass did before the save.
  if phase "$fmt" save-bypassed "" save "$dir/session" "$fmt" host-bypassed &&
     phase "$fmt" reload-bypassed "$dir/reloaded-bypassed.wav" reload "$dir/session" "$fmt" x "$dir/reloaded-bypassed.wav"; then
    if [ -f "$dir/host-bypass.wav" ]; then
      same=$(compare "$dir/reloaded-bypassed.wav" "$dir/host-bypass.wav")
      echo "  saved bypassed by Ardour, reloaded: vs host bypass: $same"
      [ "$same" = bit-equal ] || { echo "  FAIL a session saved bypassed by Ardour does not open bypassed"; FAILED=1; }
    fi
  else FAILED=1; fi
}

echo "Ardour: $(ardour7-lua --version 2>&1 | head -1)"
if [ -n "$HAVE_VST3" ]; then check_format VST3 "$VST3_SRC/Contents/x86_64-linux/Lunavire.so"; else echo "== VST3: not built, skipped"; FAILED=1; fi
if [ -n "$HAVE_LV2" ]; then check_format LV2 "$LV2_SRC/libLunavire.so"; else echo "== LV2: not built, skipped"; FAILED=1; fi

echo "== VST3 vs LV2"
for r in dry processed automated; do
  if [ -f "$WORK/VST3/$r.wav" ] && [ -f "$WORK/LV2/$r.wav" ]; then
    echo "  $r renders: $(compare "$WORK/VST3/$r.wav" "$WORK/LV2/$r.wav")"
  else
    echo "  $r renders: not both available"
  fi
done
# Ardour hands the VST3 the lane's points inside a cycle and the LV2 one
# value per cycle, so the two may part only while the lane moves.
if [ -f "$WORK/VST3/automated.wav" ] && [ -f "$WORK/LV2/automated.wav" ]; then
  for f in VST3 LV2; do sox -V1 "$WORK/$f/automated.wav" -t f32 "$WORK/$f/held.f32" trim 3.1; done
  if cmp -s "$WORK/VST3/held.f32" "$WORK/LV2/held.f32"; then
    echo "  automated renders once the lane holds 100 %: bit-equal"
  else
    echo "  FAIL automated renders once the lane holds 100 %: differ"; FAILED=1
  fi
fi
echo "host crashes (phases retried): $CRASHES; took ${SECONDS}s"
if [ "$FAILED" -ne 0 ]; then echo "RESULT: some checks could not run"; exit 1; fi
echo "RESULT: all phases ran"
