#!/usr/bin/env bash
# The display a test gets: its own while others run beside it, kept as it was
# when its last client leaves (a server reset then is what made plug-ins die
# of SIGPIPE), and gone with the test.
set -euo pipefail
[[ $# -eq 1 && -x "$1" ]] || { echo "usage: $0 PATH/TO/on-own-display.sh" >&2; exit 2; }
launcher="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Run on the display: note its name and server (a child of the command's
# process, which the launcher became), set a property on the root
# window with one client, read it back with the next, and hold the display
# until the other probe has noted its own.
probe() {
  "$launcher" bash -c '
    set -euo pipefail
    echo "$DISPLAY $(pgrep -P $$ -x Xvfb)" >"$1/$2.tmp" && mv "$1/$2.tmp" "$1/$2"
    xprop -root -f LUNAVIRE_PROBE 8s -set LUNAVIRE_PROBE kept
    xprop -root LUNAVIRE_PROBE | grep -q "\"kept\"" || { echo "the server reset when its only client left" >&2; exit 1; }
    for _ in $(seq 100); do [[ -s $1/$3 ]] && exit 0; sleep 0.1; done
    echo "the other probe never started" >&2; exit 1' probe "$tmp" "$1" "$2"
}
probe a b & first=$!
probe b a & second=$!
wait "$first" || fail "first probe"
wait "$second" || fail "second probe"

read -r display_a server_a <"$tmp/a"
read -r display_b server_b <"$tmp/b"
[[ $display_a != "$display_b" ]] || fail "both probes ran on $display_a"

# A server that ended may stay a zombie until something reaps it.
ended() { [[ ! -e /proc/$1 ]] || [[ $(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null) == Z ]]; }
for server in "$server_a" "$server_b"; do
  for _ in $(seq 100); do ended "$server" && break; sleep 0.1; done
  ended "$server" || fail "the X server $server outlived its test"
done
echo "OK: $display_a and $display_b, each kept between clients, both gone with their tests"
