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

# The bundles go in as the release archive installs them: staged with its
# files, then copied beside the old ones by its install.sh and renamed into place.
STAGE="$BUILD/install-stage"
rm -rf -- "$STAGE"
cmake --install "$BUILD" --component archive --prefix "$STAGE" >/dev/null
"$STAGE/install.sh" "$HOME/.vst3" "$HOME/.lv2"
echo "standalone application: $ARTEFACTS/Standalone/Lunavire"

"$BUILD/tools/lunavire-demo" "$BUILD/demo"
