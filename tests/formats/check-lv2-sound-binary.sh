#!/usr/bin/env bash
# The LV2 sound binary carries the enhancer and nothing of a window: it needs
# no library a GUI would (X, fonts, images), names no X library or call it
# could load at run time, holds no JUCE GUI or message-loop class, and renders
# a file in lv2file with no display at all (DISPLAY unset, no X server).
# Usage: check-lv2-sound-binary.sh LV2_BUNDLE_DIR SOUND_BINARY URI
set -euo pipefail
[[ $# -eq 3 ]] || { echo "usage: $0 LV2_BUNDLE_DIR SOUND_BINARY URI" >&2; exit 2; }
bundle=$(realpath "$1")
binary="$bundle/$2"
uri="$3"
fail() { echo "FAIL: $*" >&2; exit 1; }
[[ -f "$binary" ]] || fail "no sound binary at $binary"

allowed=" ld-linux-x86-64.so.2 libc.so.6 libm.so.6 libz.so.1 libasan.so.8 libubsan.so.1 libstdc++.so.6 libgcc_s.so.1 "
while read -r needed; do
  [[ "$allowed" == *" $needed "* ]] || fail "$binary needs $needed"
done < <(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "ok: needs only the C library, the maths library and zlib"

# JUCE opens X through dlopen by name, and its classes leave their type names.
found=$(strings -a "$binary" | grep -E 'libX11|libXext|XOpenDisplay|N4juce9ComponentE|N4juce14MessageManagerE|N4juce13MessageThreadE' | sort -u || true)
[[ -z "$found" ]] || fail "$binary holds GUI code: $(tr '\n' ' ' <<<"$found")"
echo "ok: no X library, no GUI or message-loop class"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/lunavire-sound-binary.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
sox -n -r 48000 -c 2 -b 24 "$tmp/in.wav" synth 1 pinknoise vol 0.3
env -u DISPLAY -u WAYLAND_DISPLAY LV2_PATH="$(dirname "$bundle")" \
  lv2file -i "$tmp/in.wav" -o "$tmp/out.wav" -p amount:50 "$uri" >"$tmp/lv2file.log" 2>&1 \
  || fail "lv2file failed without a display: $(tail -n 5 "$tmp/lv2file.log")"
[[ "$(soxi -s "$tmp/out.wav")" == 48000 ]] || fail "lv2file wrote $(soxi -s "$tmp/out.wav") frames, not 48000"
# Processed (delayed, with the band added), not a copy of the input.
diff_rms=$(sox -m -v 1 "$tmp/in.wav" -v -1 "$tmp/out.wav" -n stat 2>&1 | awk '/RMS *amplitude/ { print $3 }')
awk -v d="$diff_rms" 'BEGIN { exit !(d > 0.001) }' || fail "lv2file's output is the input (difference RMS $diff_rms)"
echo "ok: lv2file renders with no display (difference RMS $diff_rms)"
