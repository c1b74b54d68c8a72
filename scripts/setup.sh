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
  libjpeg-dev libpng-dev zlib1g-dev libsndfile1-dev libebur128-dev libsoxr-dev libgl-dev libjack-jackd2-dev
  xvfb libxtst-dev lilv-utils liblilv-dev lv2-dev libxsimd-dev fonts-dejavu-core fonts-dejavu-extra
  jalv jackd2 xdotool x11-utils imagemagick lintian sordi lv2file sox appstream file
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad ecasound qtractor
  pipewire pipewire-bin wireplumber libpipewire-0.3-modules dbus
)

source "$ROOT/scripts/packages.sh"
ensure_packages "${PACKAGES[@]}" || die "could not install the build's packages"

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

# A Debian mirror carries only a suite's current revision. The pinned one is
# preferred; if trixie has moved on, its current 8.0.x is used instead, as
# long as every patch still applies.
if ! compgen -G "juce_*.dsc" >/dev/null; then
  echo "setup: fetching JUCE $JUCE_VERSION source"
  apt-get "${APT_OPTS[@]}" update -qq || die "could not read the trixie source index"
  if ! apt-get "${APT_OPTS[@]}" source --download-only "juce=$JUCE_VERSION" >"$CACHE/src/fetch.log" 2>&1; then
    current=$(apt-cache "${APT_OPTS[@]}" showsrc juce 2>/dev/null | awk '/^Version:/ { print $2 }' | sort -V | tail -n1)
    [[ "$current" == 8.0.* ]] \
      || { cat "$CACHE/src/fetch.log" >&2; die "juce=$JUCE_VERSION is gone and trixie has no 8.0.x (found '${current:-nothing}')"; }
    echo "setup: juce=$JUCE_VERSION is no longer on the mirror; trying trixie's current $current"
    apt-get "${APT_OPTS[@]}" source --download-only "juce=$current" || die "could not download juce=$current"
  fi
fi

# Exactly one source package: the pinned revision if present, else the one fallback.
if [[ -f "juce_$JUCE_VERSION.dsc" ]]; then
  DSC="juce_$JUCE_VERSION.dsc"
else
  mapfile -t found < <(compgen -G "juce_8.0.*.dsc" || true)
  ((${#found[@]} == 1)) || die "expected one JUCE 8.0.x source in $CACHE/src, found ${#found[@]}: ${found[*]:-none}; remove the stale ones"
  DSC="${found[0]}"
fi
USED_VERSION="${DSC#juce_}"
USED_VERSION="${USED_VERSION%.dsc}"

rm -rf "$CACHE/src/juce-unpacked"
# apt has already checked the files against the signed archive index; the
# .dsc signature warning (no Debian developer keyring here) is only noise.
dpkg-source -x "$DSC" "$CACHE/src/juce-unpacked" >"$CACHE/src/unpack.log" 2>&1 \
  || { cat "$CACHE/src/unpack.log" >&2; die "dpkg-source could not unpack JUCE $USED_VERSION"; }

# Each patch is tried with --dry-run before it is applied, so a revision that
# no longer takes our fixes fails here, by name, and leaves no half-patched tree.
for patch in "$ROOT"/patches/juce/*.patch; do
  [[ -e "$patch" ]] || continue
  name=$(basename "$patch")
  patch -d "$CACHE/src/juce-unpacked" -p1 --forward --dry-run --quiet <"$patch" >/dev/null \
    || die "$name does not apply to JUCE $USED_VERSION"
  echo "setup: applying $name"
  patch -d "$CACHE/src/juce-unpacked" -p1 --forward --quiet <"$patch" || die "$name failed on JUCE $USED_VERSION"
done
rm -rf "$JUCE_DIR"
mv "$CACHE/src/juce-unpacked" "$JUCE_DIR"

echo "$PATCH_SUM" >"$STAMP"
if [[ "$USED_VERSION" == "$JUCE_VERSION" ]]; then
  echo "setup: JUCE $USED_VERSION (the pinned revision) ready in $JUCE_DIR"
else
  echo "setup: JUCE $USED_VERSION ready in $JUCE_DIR; NOTE: not the pinned $JUCE_VERSION, which the mirror no longer has"
fi
