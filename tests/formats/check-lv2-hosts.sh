#!/usr/bin/env bash
# The bundle as Debian's LV2 tools see it: lv2_validate finds no error in its
# Turtle against the LV2 vocabularies in /usr/lib/lv2; unless only that is asked for
# (the instrumented tree, whose binary these uninstrumented hosts cannot
# load), lv2file and lv2apply, hosts that offer neither options nor bounded
# blocks and drive control ports, instantiate it and reach `amount`.
#   check-lv2-hosts.sh BUNDLE URI [--validate-only]
set -euo pipefail
bundle=$(realpath "$1")
uri="$2"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/lunavire-lv2-hosts.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# sord_validate reports errors as "error:" lines, and warnings it cannot
# settle for terms outside the loaded vocabularies as warnings.
validation=$(lv2_validate "$bundle"/*.ttl 2>&1) || true
if grep -q '^error' <<<"$validation"; then
  echo "$validation" >&2
  fail "lv2_validate reports errors"
fi
echo "ok: lv2_validate: no errors"
[[ "${3:-}" != --validate-only ]] || exit 0

export LV2_PATH="$(dirname "$bundle")"
sox -n -r 48000 -c 2 -b 24 "$tmp/in.wav" synth 1 pinknoise vol 0.5
for amount in 0 100; do
  lv2file -i "$tmp/in.wav" -o "$tmp/lv2file-$amount.wav" -p "amount:$amount" "$uri" >"$tmp/lv2file.log" 2>&1 ||
    { cat "$tmp/lv2file.log" >&2; fail "lv2file could not run the plug-in at amount $amount"; }
  lv2apply -i "$tmp/in.wav" -o "$tmp/lv2apply-$amount.wav" -c amount "$amount" "$uri" >"$tmp/lv2apply.log" 2>&1 ||
    { cat "$tmp/lv2apply.log" >&2; fail "lv2apply could not run the plug-in at amount $amount"; }
done
for host in lv2file lv2apply; do
  ! cmp -s "$tmp/$host-0.wav" "$tmp/$host-100.wav" || fail "$host: amount 100 sounds like amount 0"
  echo "ok: $host renders, and its amount control is heard"
done
