#!/usr/bin/env bash
# Rebuilds the artwork generator, renders into a temporary directory and
# checks that the committed images in resources/ are exactly what it makes.
# Usage: scripts/check-artwork.sh [BUILD_DIR]   (an already configured build dir, default build/)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$(cd "${1:-$ROOT/build}" && pwd)"

cmake --build "$BUILD" --target lunavire-artwork -j1 >/dev/null
GENERATOR="$BUILD/tools/lunavire-artwork"

OUT="$(mktemp -d)"
trap 'rm -rf "$OUT"' EXIT
"$GENERATOR" "$OUT"

status=0
for name in faceplate_active.jpg faceplate_bypassed.jpg knob_strip.jpg; do
  if [ ! -f "$ROOT/resources/$name" ]; then
    echo "check-artwork: resources/$name is missing" >&2
    status=1
  elif ! cmp -s "$OUT/$name" "$ROOT/resources/$name"; then
    echo "check-artwork: resources/$name differs from what tools/artwork renders;" >&2
    echo "  re-render with: $GENERATOR $ROOT/resources" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "check-artwork: all three images match"
exit "$status"
