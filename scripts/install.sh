#!/usr/bin/env bash
# The main job: set up, build, install Lunavire.vst3 into ~/.vst3 and render the demo.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD_DIR:-$ROOT/build}"

"$ROOT/scripts/setup.sh"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" --target Lunavire_VST3 lunavire-demo -j"$(nproc)"

BUNDLE="$BUILD/Lunavire_artefacts/Release/VST3/Lunavire.vst3"
[[ -f "$BUNDLE/Contents/x86_64-linux/Lunavire.so" ]] || { echo "install: build produced no bundle" >&2; exit 1; }
DEST="$HOME/.vst3"
mkdir -p "$DEST"
# Copy beside the old bundle and swap, so a failed copy never leaves half a plug-in.
rm -rf "$DEST/.Lunavire.vst3.new"
cp -r "$BUNDLE" "$DEST/.Lunavire.vst3.new"
rm -rf "$DEST/Lunavire.vst3"
mv "$DEST/.Lunavire.vst3.new" "$DEST/Lunavire.vst3"
echo "installed $DEST/Lunavire.vst3"

"$BUILD/tools/lunavire-demo" "$BUILD/demo"
