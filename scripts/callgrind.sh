#!/usr/bin/env bash
# Instructions per host sample, counted by callgrind (repeatable, unlike
# timings): the built VST3 through its process call, as a host pays for it,
# next to JUCE's oversampler alone. Usage: scripts/callgrind.sh [BUNDLE]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD_DIR:-$ROOT/build}"
PROBE="$BUILD/benchmarks/lunavire-callgrind-probe"
cmake --build "$BUILD" --target lunavire-callgrind-probe -j2 >/dev/null
BUNDLE="${1:-$BUILD/Lunavire_artefacts/Release/VST3/Lunavire.vst3}"
OUT="$(mktemp -d)"
trap 'rm -rf "$OUT"' EXIT

count() { # mode channels -> instructions per host sample (all channels)
  local samples total
  samples=$(valgrind --tool=callgrind --callgrind-out-file="$OUT/$1-$2.out" \
    --toggle-collect='*lunavireMeasure*' "$PROBE" "$1" "$2" "$BUNDLE" 2>/dev/null | awk '/^samples/ { print $2 }')
  total=$(awk '/^summary:/ { print $2 }' "$OUT/$1-$2.out")
  awk -v t="$total" -v s="$samples" 'BEGIN { printf "%.1f", t / s }'
}

for channels in 2 1; do
  layout=$([[ $channels == 2 ]] && echo stereo || echo mono)
  base=$(count oversampler "$channels")
  printf '%-6s %-12s %7s instructions per sample\n' "$layout" oversampler "$base"
  modes=(steady automated)
  [[ $channels == 1 ]] && modes=(steady)
  for mode in "${modes[@]}"; do
    ir=$(count "$mode" "$channels")
    printf '%-6s %-12s %7s instructions per sample, %sx the oversampler\n' "$layout" "$mode" "$ir" \
      "$(awk -v a="$ir" -v b="$base" 'BEGIN { printf "%.2f", a / b }')"
  done
done
