#!/usr/bin/env bash
# Installs what the build needs and unpacks JUCE into .cache/. Idempotent:
# a second run only checks and returns.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
CACHE="$ROOT/.cache"
JUCE_VERSION="8.0.6+ds-2"
JUCE_DIR="$CACHE/juce"
STAMP="$JUCE_DIR/.lunavire-ready"

die() { echo "setup: $*" >&2; exit 1; }

PACKAGES=(
  build-essential cmake pkg-config ccache dpkg-dev xz-utils ca-certificates
  googletest libgtest-dev libgmock-dev libbenchmark-dev valgrind
  libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxcomposite-dev
  libxcursor-dev libxext-dev libxinerama-dev libxrandr-dev libxrender-dev
  libjpeg-dev libpng-dev zlib1g-dev libflac-dev libvorbis-dev libgl-dev
  xvfb xauth libxtst-dev lilv-utils liblilv-dev lv2-dev fonts-dejavu-core fonts-dejavu-extra
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || die "missing packages (${missing[*]}) and not root; install them first"
    SUDO=sudo
  else
    SUDO=
  fi
  $SUDO apt-get update -qq || die "apt-get update failed"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" \
    || die "could not install: ${missing[*]}"
fi

# The stamp records which patches the unpacked tree carries; a change to
# patches/juce/ unpacks JUCE afresh.
PATCH_SUM=$(cat "$ROOT"/patches/juce/*.patch 2>/dev/null | sha256sum | cut -d' ' -f1)
if [[ -f "$STAMP" && "$(cat "$STAMP")" == "$PATCH_SUM" ]]; then
  exit 0
fi

# The Debian mirror this machine already uses; read, never stored.
mirror_uri() {
  local uri=""
  if compgen -G "/etc/apt/sources.list.d/*.sources" >/dev/null; then
    uri=$(awk '/^URIs:/ { for (i = 2; i <= NF; i++) if ($i !~ /security/) { print $i; exit } }' \
      /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n1)
  fi
  if [[ -z "$uri" && -f /etc/apt/sources.list ]]; then
    uri=$(awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { if ($i !~ /security/) { print $i; exit } else break } }' \
      /etc/apt/sources.list | head -n1)
  fi
  [[ -n "$uri" ]] || die "no Debian mirror found in /etc/apt/sources.list{,.d}"
  echo "$uri"
}

APT_DIR="$CACHE/apt"
mkdir -p "$APT_DIR/lists/partial" "$APT_DIR/cache/archives/partial" "$APT_DIR/sources.list.d" "$CACHE/src"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $(mirror_uri) trixie main" \
  >"$APT_DIR/sources.list"
APT_OPTS=(
  -o "Dir::Etc::sourcelist=$APT_DIR/sources.list"
  -o "Dir::Etc::sourceparts=$APT_DIR/sources.list.d"
  -o "Dir::State::Lists=$APT_DIR/lists"
  -o "Dir::Cache=$APT_DIR/cache"
)

cd "$CACHE/src"
if ! compgen -G "juce_8.0.6*.dsc" >/dev/null; then
  echo "setup: fetching JUCE $JUCE_VERSION source"
  apt-get "${APT_OPTS[@]}" update -qq || die "could not read the trixie source index"
  apt-get "${APT_OPTS[@]}" source --download-only "juce=$JUCE_VERSION" \
    || die "could not download juce=$JUCE_VERSION"
fi

rm -rf "$JUCE_DIR" "$CACHE/src/juce-unpacked"
# apt has already checked the files against the signed archive index; the
# .dsc signature warning (no Debian developer keyring here) is only noise.
dpkg-source -x juce_8.0.6*.dsc "$CACHE/src/juce-unpacked" >"$CACHE/src/unpack.log" 2>&1 \
  || { cat "$CACHE/src/unpack.log" >&2; die "dpkg-source could not unpack JUCE"; }
mv "$CACHE/src/juce-unpacked" "$JUCE_DIR"

for patch in "$ROOT"/patches/juce/*.patch; do
  [[ -e "$patch" ]] || continue
  echo "setup: applying $(basename "$patch")"
  patch -d "$JUCE_DIR" -p1 --forward --quiet <"$patch" || die "patch $(basename "$patch") failed"
done

echo "$PATCH_SUM" >"$STAMP"
echo "setup: JUCE ready in $JUCE_DIR"
