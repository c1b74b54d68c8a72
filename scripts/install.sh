#!/usr/bin/env bash
# The main job: set up, build, install Lunavire.vst3 into ~/.vst3 and render the demo.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD_DIR:-$ROOT/build}"

"$ROOT/scripts/setup.sh"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" --target Lunavire_VST3 Lunavire_LV2 Lunavire_Standalone lunavire-demo lunavire-render -j"$(nproc)"

ARTEFACTS="$BUILD/Lunavire_artefacts/Release"
[[ -f "$ARTEFACTS/VST3/Lunavire.vst3/Contents/x86_64-linux/Lunavire.so" ]] || { echo "install: build produced no VST3 bundle" >&2; exit 1; }
[[ -f "$ARTEFACTS/LV2/Lunavire.lv2/manifest.ttl" ]] || { echo "install: build produced no LV2 bundle" >&2; exit 1; }

# Copies beside the old bundle and swaps, so a failed copy never leaves half a plug-in.
install_bundle() {
  local source="$1" dest="$2" name
  name="$(basename "$source")"
  mkdir -p "$dest"
  rm -rf "$dest/.$name.new"
  cp -r "$source" "$dest/.$name.new"
  rm -rf "${dest:?}/$name"
  mv "$dest/.$name.new" "$dest/$name"
  echo "installed $dest/$name"
}
install_bundle "$ARTEFACTS/VST3/Lunavire.vst3" "$HOME/.vst3"
install_bundle "$ARTEFACTS/LV2/Lunavire.lv2" "$HOME/.lv2"
echo "standalone application: $ARTEFACTS/Standalone/Lunavire"

"$BUILD/tools/lunavire-demo" "$BUILD/demo"
