#!/usr/bin/env bash
# Builds the shipped binaries and makes the release packages in dist/:
#   lunavire_VERSION_amd64.deb               (checked with lintian: no errors)
#   lunavire-VERSION-linux-x86_64.tar.gz     (bundles, tools, install.sh)
# VERSION is the project's, from CMakeLists.txt's project().
# Usage: scripts/package.sh [BUILD_DIR]   (default: $BUILD_DIR or build/)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-${BUILD_DIR:-$ROOT/build}}"
DIST="$ROOT/dist"

"$ROOT/scripts/setup.sh"
source "$ROOT/scripts/packages.sh"
ensure_packages lintian || { echo "package: could not install lintian" >&2; exit 1; }

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
if [[ -n "$(cmake -L -N "$BUILD" 2>/dev/null | sed -n 's/^LUNAVIRE_SANITIZE:STRING=//p')" ]]; then
  echo "package: $BUILD is an instrumented build (LUNAVIRE_SANITIZE); use a release build folder" >&2
  exit 1
fi
rm -rf -- "$BUILD/packages"
cmake --build "$BUILD" --target lunavire-packages -j"$(nproc)"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
[[ -n "$version" ]] || { echo "package: no project version in $BUILD/CMakeCache.txt" >&2; exit 1; }
deb="lunavire_${version}_amd64.deb"
archive="lunavire-${version}-linux-x86_64.tar.gz"
mkdir -p "$DIST"
for file in "$deb" "$archive"; do
  [[ -f "$BUILD/packages/$file" ]] || { echo "package: cpack made no $file" >&2; exit 1; }
  cp -- "$BUILD/packages/$file" "$DIST/.$file.new"
  mv -f -- "$DIST/.$file.new" "$DIST/$file"
done

# Root may run lintian; it says so on stderr, which is all that is dropped.
lintian --fail-on error "$DIST/$deb" 2> >(grep -v 'root privileges' >&2)
echo "package: lintian found no errors"
ls -l "$DIST/$deb" "$DIST/$archive"
