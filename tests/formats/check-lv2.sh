#!/usr/bin/env bash
# lv2ls lists the bundle's plug-in under its URI; lv2info shows the stereo
# audio ports, the control ports and the latency port.
set -euo pipefail
bundle="$1"
uri="$2"
export LV2_PATH="$(dirname "$bundle")"

lv2ls | grep -qx "$uri" || { echo "lv2ls does not list $uri"; lv2ls; exit 1; }

info=$(lv2info "$uri")
fail() { echo "$1"; echo "$info"; exit 1; }
grep -q "Name: *Lunavire" <<<"$info" || fail "wrong name"
grep -q "Author: *Quorel" <<<"$info" || fail "wrong author"
grep -q "Has latency: *yes" <<<"$info" || fail "no latency port"
for symbol in audio_in_1 audio_in_2 audio_out_1 audio_out_2 amount bypass enabled latency freeWheeling; do
  grep -q "Symbol: *$symbol\$" <<<"$info" || fail "no port $symbol"
done
