#!/usr/bin/env bash
# The bundle as Debian's LV2 tools see it: lv2_validate finds no error in its
# Turtle against the LV2 vocabularies in /usr/lib/lv2; lv2ls lists the
# plug-in under its URI; lv2info shows the stereo audio ports, the control
# ports and the latency port. (lv2file and lv2apply running it are checked
# against the VST3 in Lv2HostTest.)
set -euo pipefail
bundle="$1"
uri="$2"
export LV2_PATH="$(dirname "$bundle")"

# sord_validate reports errors as "error:" lines, and warnings it cannot
# settle for terms outside the loaded vocabularies as warnings.
validation=$(lv2_validate "$bundle"/*.ttl 2>&1) || true
if grep -q '^error' <<<"$validation"; then
  echo "$validation"
  echo "lv2_validate reports errors"
  exit 1
fi

lv2ls | grep -qx "$uri" || { echo "lv2ls does not list $uri"; lv2ls; exit 1; }

info=$(lv2info "$uri")
fail() { echo "$1"; echo "$info"; exit 1; }
grep -q "Name: *Lunavire" <<<"$info" || fail "wrong name"
grep -q "Author: *Quorel" <<<"$info" || fail "wrong author"
grep -q "Has latency: *yes" <<<"$info" || fail "no latency port"
for symbol in audio_in_1 audio_in_2 audio_out_1 audio_out_2 amount bypass enabled latency freeWheeling; do
  grep -q "Symbol: *$symbol\$" <<<"$info" || fail "no port $symbol"
done
