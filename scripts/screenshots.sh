#!/usr/bin/env bash
# Opens the built plug-in's editor in a real window (Xvfb) through the hosted
# window tests and copies their screenshots into docs/ for the README.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD_DIR:-$ROOT/build}"
cmake --build "$BUILD" --target lunavire-editor-tests -j"$(nproc)" >/dev/null
rm -rf "$BUILD/screenshots"
"$ROOT/tests/support/on-own-display.sh" "$BUILD/tests/lunavire-editor-tests" \
  --gtest_filter='HostedEditor.OpensAtItsSize*:HostedEditor.KnobShows*' >/dev/null
mkdir -p "$ROOT/docs"
for name in editor-processing editor-bypassed editor-amount-50; do
  cp "$BUILD/screenshots/$name.png" "$ROOT/docs/$name.png"
done
echo "screenshots in $ROOT/docs"
