#!/usr/bin/env bash
# Instructions per stereo host sample, counted by callgrind (repeatable, unlike timings).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD_DIR:-$ROOT/build}"
PROBE="$BUILD/benchmarks/lunavire-callgrind-probe"
[[ -x "$PROBE" ]] || cmake --build "$BUILD" --target lunavire-callgrind-probe -j2 >/dev/null
OUT="$(mktemp -d)"
trap 'rm -rf "$OUT"' EXIT

declare -A ir
for mode in oversampler steady automated; do
  samples=$(valgrind --tool=callgrind --callgrind-out-file="$OUT/$mode.out" \
    --toggle-collect='*lunavireMeasure*' "$PROBE" "$mode" 2>/dev/null | awk '/^samples/ { print $2 }')
  total=$(awk '/^summary:/ { print $2 }' "$OUT/$mode.out")
  ir[$mode]=$(awk -v t="$total" -v s="$samples" 'BEGIN { printf "%.1f", t / s }')
  printf '%-12s %8s instructions per stereo sample\n' "$mode" "${ir[$mode]}"
done
awk -v a="${ir[steady]}" -v b="${ir[automated]}" -v o="${ir[oversampler]}" \
  'BEGIN { printf "ratio to the oversampler alone: steady %.2fx, automated %.2fx\n", a / o, b / o }'
