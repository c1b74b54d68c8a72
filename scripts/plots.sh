#!/usr/bin/env bash
# Draws the README's response and harmonics figures into docs/ with the render
# tool's plot code, from the built plug-in.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD_DIR:-$ROOT/build}"
nice cmake --build "$BUILD" --target lunavire-plots -j1 >/dev/null
"$BUILD/tools/render/lunavire-plots" "$ROOT/docs"
echo "plots in $ROOT/docs: response-by-amount.png harmonics-6k.png"
