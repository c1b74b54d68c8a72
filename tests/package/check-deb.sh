#!/usr/bin/env bash
# The Debian package as dpkg would install it, unpacked into a private root:
# its control fields, its exact file list with owners and modes, binaries that
# meet the glibc floor, and plug-ins and render tool that load and play from
# there. Usage: check-deb.sh DEB PACKAGE_TESTS CHECK_DEPENDENCIES VERSION
set -euo pipefail
deb="$1" tests="$2" check_dependencies="$3" version="$4"
work="$(mktemp -d)"
trap 'rm -rf -- "$work"' EXIT
status=0
fail() { echo "$*"; status=1; }

field() { dpkg-deb -f "$deb" "$1"; }
while read -r name value; do
  [[ "$(field "$name")" == "$value" ]] || fail "$name is '$(field "$name")', not '$value'"
done <<FIELDS
Package lunavire
Version $version
Architecture amd64
Section sound
Priority optional
FIELDS
[[ -n "$(field Maintainer)" && -n "$(field Installed-Size)" ]] || fail "no Maintainer or Installed-Size"

# Computed by dpkg-shlibdeps: the glibc floor, no C++ runtime, and only the
# libraries the dependency check allows (Debian 12's package names).
depends="$(field Depends)"
grep -qF 'libc6 (>= 2.35)' <<<"$depends" || fail "Depends lacks libc6 (>= 2.35): $depends"
grep -qF 'libsndfile1 (>= 1.1.0)' <<<"$depends" || fail "Depends lacks libsndfile1 (>= 1.1.0), which reads MP3: $depends"
names="$(tr ',' '\n' <<<"$depends" | awk '{ print $1 }' | sort -u | tr '\n' ' ')"
expected_names="libasound2 libc6 libebur128-1 libfontconfig1 libfreetype6 libjpeg62-turbo libpng16-16 libsndfile1 libsoxr0 zlib1g "
[[ "$names" == "$expected_names" ]] || fail "Depends names: $names; expected: $expected_names"

listed="$(dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }' | sort)"
expected_list="$(sort <<'LIST'
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/lunavire
-rwxr-xr-x root/root ./usr/bin/lunavire-render
drwxr-xr-x root/root ./usr/lib/
drwxr-xr-x root/root ./usr/lib/lv2/
drwxr-xr-x root/root ./usr/lib/lv2/Lunavire.lv2/
-rw-r--r-- root/root ./usr/lib/lv2/Lunavire.lv2/dsp.ttl
-rw-r--r-- root/root ./usr/lib/lv2/Lunavire.lv2/libLunavire.so
-rw-r--r-- root/root ./usr/lib/lv2/Lunavire.lv2/libLunavireUI.so
-rw-r--r-- root/root ./usr/lib/lv2/Lunavire.lv2/manifest.ttl
-rw-r--r-- root/root ./usr/lib/lv2/Lunavire.lv2/ui.ttl
drwxr-xr-x root/root ./usr/lib/vst3/
drwxr-xr-x root/root ./usr/lib/vst3/Lunavire.vst3/
drwxr-xr-x root/root ./usr/lib/vst3/Lunavire.vst3/Contents/
drwxr-xr-x root/root ./usr/lib/vst3/Lunavire.vst3/Contents/Resources/
-rw-r--r-- root/root ./usr/lib/vst3/Lunavire.vst3/Contents/Resources/moduleinfo.json
drwxr-xr-x root/root ./usr/lib/vst3/Lunavire.vst3/Contents/x86_64-linux/
-rw-r--r-- root/root ./usr/lib/vst3/Lunavire.vst3/Contents/x86_64-linux/Lunavire.so
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/applications/
-rw-r--r-- root/root ./usr/share/applications/lunavire.desktop
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/lunavire/
-rw-r--r-- root/root ./usr/share/doc/lunavire/THIRD-PARTY-NOTICES
-rw-r--r-- root/root ./usr/share/doc/lunavire/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/lunavire/copyright
drwxr-xr-x root/root ./usr/share/icons/
drwxr-xr-x root/root ./usr/share/icons/hicolor/
drwxr-xr-x root/root ./usr/share/icons/hicolor/128x128/
drwxr-xr-x root/root ./usr/share/icons/hicolor/128x128/apps/
-rw-r--r-- root/root ./usr/share/icons/hicolor/128x128/apps/lunavire.png
drwxr-xr-x root/root ./usr/share/icons/hicolor/256x256/
drwxr-xr-x root/root ./usr/share/icons/hicolor/256x256/apps/
-rw-r--r-- root/root ./usr/share/icons/hicolor/256x256/apps/lunavire.png
drwxr-xr-x root/root ./usr/share/icons/hicolor/48x48/
drwxr-xr-x root/root ./usr/share/icons/hicolor/48x48/apps/
-rw-r--r-- root/root ./usr/share/icons/hicolor/48x48/apps/lunavire.png
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/lunavire-render.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/lunavire.1.gz
drwxr-xr-x root/root ./usr/share/metainfo/
-rw-r--r-- root/root ./usr/share/metainfo/invalid.quorel.lunavire.metainfo.xml
LIST
)"
[[ "$listed" == "$expected_list" ]] || fail "file list differs:
$(diff <(echo "$expected_list") <(echo "$listed") || true)"

# Debian's own checks: no errors, and no binary without the hardening Debian
# builds with (set-up installs lintian; root may run it, which it says on stderr).
report="$(lintian -I --fail-on error "$deb" 2>/dev/null)" || fail "lintian reports errors: $(grep '^E:' <<<"$report")"
if grep -q ' hardening-' <<<"$report"; then fail "lintian finds binaries unhardened: $(grep ' hardening-' <<<"$report")"; fi

root="$work/root"
dpkg-deb -x "$deb" "$root"
grep -q 'GNU AFFERO GENERAL PUBLIC LICENSE' "$root/usr/share/doc/lunavire/copyright" || fail "copyright lacks the licence text"
gzip -t "$root"/usr/share/man/man1/*.gz "$root/usr/share/doc/lunavire/changelog.gz" || fail "a compressed file is damaged"
# Software centres list the application from its AppStream data, which must
# name the menu entry; the entry's icon must be in the package at the sizes
# its folders say.
appstreamcli validate --no-net "$root/usr/share/metainfo/invalid.quorel.lunavire.metainfo.xml" >"$work/appstream.txt" 2>&1 \
  || fail "appstreamcli rejects the metainfo: $(cat "$work/appstream.txt")"
grep -qx '  <launchable type="desktop-id">lunavire.desktop</launchable>' "$root/usr/share/metainfo/invalid.quorel.lunavire.metainfo.xml" \
  || fail "the metainfo does not launch lunavire.desktop"
icon="$(sed -n 's/^Icon=//p' "$root/usr/share/applications/lunavire.desktop")"
[[ "$icon" == lunavire ]] || fail "the desktop entry's icon is '$icon', not lunavire"
for size in 48 128 256; do
  file -b "$root/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png" | grep -q "^PNG image data, $size x $size, 8-bit/color RGBA" \
    || fail "no ${size}x${size} RGBA PNG icon: $(file -b "$root/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png")"
done

"$check_dependencies" "$root/usr/lib/vst3/Lunavire.vst3/Contents/x86_64-linux/Lunavire.so" \
  "$root/usr/lib/lv2/Lunavire.lv2/libLunavire.so" "$root/usr/lib/lv2/Lunavire.lv2/libLunavireUI.so" "$root/usr/bin/lunavire" "$root/usr/bin/lunavire-render" || status=1

mkdir "$work/home"
HOME="$work/home" TMPDIR="$work" LUNAVIRE_PACKAGED_VST3="$root/usr/lib/vst3/Lunavire.vst3" \
  LUNAVIRE_PACKAGED_LV2_DIR="$root/usr/lib/lv2" LUNAVIRE_PACKAGED_RENDER="$root/usr/bin/lunavire-render" \
  "$tests" || status=1
exit $status
