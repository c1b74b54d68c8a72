#!/usr/bin/env bash
# The standalone application on a JACK system: with a private JACK server
# running and JACK chosen in its settings, it appears as a JACK client with
# an input and an output pair, and audio sent to its inputs comes back out
# of its outputs through the plug-in. On a private display and JACK server,
# with a private home folder for its settings, so it can run beside any test.
# Usage: check-standalone-jack.sh STANDALONE
set -euo pipefail
trap 'echo "FAIL: line $LINENO: \"$BASH_COMMAND\" returned $?" >&2' ERR

fail() {
  echo "FAIL: $*" >&2
  for log in "${tmp:-}"/standalone.log "${tmp:-}"/jackd.log "${tmp:-}"/rec.log; do
    [[ -s "$log" ]] && { echo "--- last lines of $(basename "$log")" >&2; tail -n 30 "$log" >&2; }
  done
  exit 1
}

[[ $# -eq 1 && -x "$1" ]] || { echo "usage: $0 STANDALONE" >&2; exit 2; }
standalone=$(realpath "$1")
repo=$(realpath "$(dirname "$0")/../..")
for tool in Xvfb jackd jack_wait jack_lsp jack_connect jack_metro jack_rec sox; do
  command -v "$tool" >/dev/null || fail "$tool not found (packages: xvfb jackd2 sox)"
done

if [[ -z ${LUNAVIRE_OWN_DISPLAY:-} ]]; then
  LUNAVIRE_OWN_DISPLAY=1 exec "$repo/tests/support/on-own-display.sh" "$0" "$@"
fi

# shellcheck source=tests/formats/jalv-session.sh
source "$(dirname "$0")/jalv-session.sh"
begin_session standalone-jack
start_private_jack

# The application's settings, where it keeps its audio device: JACK, and the
# input not muted (it mutes it by default against feedback through speakers).
home="$tmp/home"
mkdir -p "$home/.config"
cat >"$home/.config/Lunavire.settings" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"/>
  </VALUE>
  <VALUE name="shouldMuteInput" val="0"/>
</PROPERTIES>
XML

HOME="$home" XDG_CONFIG_HOME="$home/.config" "$standalone" >"$tmp/standalone.log" 2>&1 &
app=$!
pids+=("$app")

ports=""
for _ in $(seq 150); do
  kill -0 "$app" 2>/dev/null || fail "the standalone application exited"
  ports=$(jack_lsp 2>/dev/null | grep '^Lunavire:' || true)
  [[ $(grep -c . <<<"$ports") -ge 4 ]] && break
  sleep 0.1
done
[[ $(grep -c . <<<"$ports") -ge 4 ]] || fail "no JACK client Lunavire with two inputs and two outputs within 15 s (ports: ${ports:-none})"
echo "ok: the standalone is the JACK client Lunavire: $(tr '\n' ' ' <<<"$ports")"

inputs=$(jack_lsp -p 2>/dev/null | awk '/^Lunavire:/ { port = $1 } /properties:.*input/ && port { print port } /^[^ \t]/ && !/^Lunavire:/ { port = "" }')
outputs=$(jack_lsp -p 2>/dev/null | awk '/^Lunavire:/ { port = $1 } /properties:.*output/ && port { print port } /^[^ \t]/ && !/^Lunavire:/ { port = "" }')
[[ -n "$inputs" && -n "$outputs" ]] || fail "cannot tell the standalone's inputs from its outputs"

# A click track into the first input; both outputs recorded for two seconds.
jack_metro -n "$jack_id-metro" -b 240 -f 3000 -A 0.5 -D 20 >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do jack_lsp 2>/dev/null | grep -q "^$jack_id-metro:" && break; sleep 0.1; done
metro=$(jack_lsp 2>/dev/null | grep "^$jack_id-metro:" | head -n1)
[[ -n "$metro" ]] || fail "jack_metro did not start"
jack_connect "$metro" "$(head -n1 <<<"$inputs")"
# shellcheck disable=SC2046
jack_rec -f "$tmp/out.wav" -d 2 $(tr '\n' ' ' <<<"$outputs") >"$tmp/rec.log" 2>&1 || fail "jack_rec failed"
peak=$(sox "$tmp/out.wav" -n stat 2>&1 | awk '/Maximum amplitude/ { print $3 }')
awk -v p="$peak" 'BEGIN { exit !(p > 0.05) }' || fail "the standalone's outputs stayed silent (peak ${peak:-none})"
echo "ok: audio into the standalone's input comes out of its outputs (peak $peak)"
