#!/usr/bin/env bash
# jalv's command line, as users drive the plug-in from a terminal: -c sets
# `amount` by its symbol, the console's "SYMBOL = VALUE" commands move the
# controls. On a private JACK server, so the check can run beside any other.
set -euo pipefail
trap 'echo "FAIL: line $LINENO: \"$BASH_COMMAND\" returned $?" >&2' ERR

fail() {
  echo "FAIL: $*" >&2
  for log in "${tmp:-}"/jalv.out "${tmp:-}"/jalv.err "${tmp:-}"/jackd.log; do
    [[ -s "$log" ]] && { echo "--- last lines of $(basename "$log")" >&2; tail -n 40 "$log" >&2; }
  done
  exit 1
}

[[ $# -eq 2 && -d "$1" ]] || { echo "usage: $0 LV2_BUNDLE_DIR URI" >&2; exit 2; }
bundle=$(realpath "$1")
uri="$2"
for tool in jackd jack_wait jalv stdbuf; do
  command -v "$tool" >/dev/null || fail "$tool not found (packages: jackd2 jalv coreutils)"
done

# shellcheck source=tests/formats/jalv-session.sh
source "$(dirname "$0")/jalv-session.sh"
begin_session jalv-controls

start_private_jack

mkfifo "$tmp/commands"
client="$jack_id-jalv"
LV2_PATH=$(dirname "$bundle") stdbuf -oL -eL jalv -n "$client" -x -c amount=50 "$uri" \
  <"$tmp/commands" >"$tmp/jalv.out" 2>"$tmp/jalv.err" &
pids+=($!)
exec 3>"$tmp/commands"

# Waits up to 10 s for the console's listing to show "$1 = $2" after its
# line $3 (default: anywhere).
shows() {
  local line="$1 = $(printf '%.6f' "$2")"
  for _ in $(seq 100); do
    tail -n +"$((${3:-0} + 1))" "$tmp/jalv.out" | tr -d '>' | sed 's/^ *//' | grep -qxF "$line" && return
    sleep 0.1
  done
  fail "jalv never listed \"$line\""
}

shows amount 50
shows enabled 1
echo "ok: jalv -c amount=50 sets the amount port"

for command in "amount 20" "bypass 1" "amount 100" "bypass 0"; do
  read -r symbol value <<<"$command"
  seen=$(wc -l <"$tmp/jalv.out")
  printf '%s = %s\ncontrols\n' "$symbol" "$value" >&3
  shows "$symbol" "$value" "$seen"
done
echo "ok: the console's commands move amount and bypass"
