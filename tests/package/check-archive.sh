#!/usr/bin/env bash
# The release archive as a user gets it: its exact contents, binaries that
# meet the glibc floor, plug-ins and render tool that play from the unpacked
# folder, and its install.sh, run with a private HOME: installing into ~/.vst3
# and ~/.lv2 or given folders, replacing an older install or a symbolic link
# without following it, leaving no working folders, and uninstalling cleanly.
# Usage: check-archive.sh ARCHIVE PACKAGE_TESTS CHECK_DEPENDENCIES VERSION
set -euo pipefail
archive="$1" tests="$2" check_dependencies="$3" version="$4"
work="$(mktemp -d)"
trap 'rm -rf -- "$work"' EXIT
status=0
fail() { echo "$*"; status=1; }
top="lunavire-$version-linux-x86_64"

listed="$(tar -tvzf "$archive" | awk '{ print $1, $2, $6 }' | sort)"
expected_list="$(sed "s|@|$top|" <<'LIST' | sort
-rw-r--r-- root/root @/INSTALL
-rw-r--r-- root/root @/LICENSE
drwxr-xr-x root/root @/Lunavire.lv2/
-rw-r--r-- root/root @/Lunavire.lv2/dsp.ttl
-rw-r--r-- root/root @/Lunavire.lv2/libLunavire.so
-rw-r--r-- root/root @/Lunavire.lv2/libLunavireUI.so
-rw-r--r-- root/root @/Lunavire.lv2/manifest.ttl
-rw-r--r-- root/root @/Lunavire.lv2/ui.ttl
drwxr-xr-x root/root @/Lunavire.vst3/
drwxr-xr-x root/root @/Lunavire.vst3/Contents/
drwxr-xr-x root/root @/Lunavire.vst3/Contents/Resources/
-rw-r--r-- root/root @/Lunavire.vst3/Contents/Resources/moduleinfo.json
drwxr-xr-x root/root @/Lunavire.vst3/Contents/x86_64-linux/
-rw-r--r-- root/root @/Lunavire.vst3/Contents/x86_64-linux/Lunavire.so
-rw-r--r-- root/root @/THIRD-PARTY-NOTICES
-rwxr-xr-x root/root @/install.sh
drwxr-xr-x root/root @/licenses/
-rw-r--r-- root/root @/licenses/Apache-2.0
-rw-r--r-- root/root @/licenses/GPL-3
-rwxr-xr-x root/root @/lunavire
-rwxr-xr-x root/root @/lunavire-render
-rw-r--r-- root/root @/lunavire-render.1
-rw-r--r-- root/root @/lunavire.1
LIST
)"
[[ "$listed" == "$expected_list" ]] || fail "archive contents differ:
$(diff <(echo "$expected_list") <(echo "$listed") || true)"

tar -xzf "$archive" -C "$work"
release="$work/$top"
"$check_dependencies" "$release/Lunavire.vst3/Contents/x86_64-linux/Lunavire.so" \
  "$release/Lunavire.lv2/libLunavire.so" "$release/Lunavire.lv2/libLunavireUI.so" "$release/lunavire" "$release/lunavire-render" || status=1

home="$work/home"
mkdir "$home"
export HOME="$home" TMPDIR="$work"
play() { # VST3_BUNDLE LV2_FOLDER RENDER_TOOL, each but the first may be empty
  LUNAVIRE_PACKAGED_VST3="$1" LUNAVIRE_PACKAGED_LV2_DIR="$2" LUNAVIRE_PACKAGED_RENDER="$3" "$tests" \
    || fail "what was installed or unpacked did not play: $*"
}
same_bundles() { # VST3_DIR LV2_DIR
  diff -r "$release/Lunavire.vst3" "$1/Lunavire.vst3" && diff -r "$release/Lunavire.lv2" "$2/Lunavire.lv2" \
    || fail "the bundles in $1 and $2 are not the released ones"
}
only() { # DIR NAME...: the folder holds exactly these entries
  local dir="$1" held
  shift
  held="$(ls -A "$dir" | tr '\n' ' ')"
  [[ "${held% }" == "$*" ]] || fail "$dir holds: ${held:-nothing}, expected: ${*:-nothing}"
}

# The unpacked folder is no LV2 folder: the LV2 bundle plays once installed.
play "$release/Lunavire.vst3" "" "$release/lunavire-render"

# Into the user's folders, twice: the second run replaces the first.
"$release/install.sh" >/dev/null && "$release/install.sh" >/dev/null || fail "install.sh into HOME failed"
same_bundles "$home/.vst3" "$home/.lv2"
only "$home/.vst3" Lunavire.vst3
only "$home/.lv2" Lunavire.lv2
play "$home/.vst3/Lunavire.vst3" "$home/.lv2" ""

# Into given folders where a symbolic link stands in for the VST3 bundle: the
# link is replaced, what it pointed to is left alone.
vst3="$work/plugins/vst3" lv2="$work/plugins/lv2"
mkdir -p "$vst3" "$work/elsewhere/Lunavire.vst3"
touch "$work/elsewhere/Lunavire.vst3/keep"
ln -s "$work/elsewhere/Lunavire.vst3" "$vst3/Lunavire.vst3"
"$release/install.sh" "$vst3" "$lv2" >/dev/null || fail "install.sh into given folders failed"
[[ -d "$vst3/Lunavire.vst3" && ! -L "$vst3/Lunavire.vst3" ]] || fail "the symbolic link was not replaced"
only "$work/elsewhere/Lunavire.vst3" keep
same_bundles "$vst3" "$lv2"
play "$vst3/Lunavire.vst3" "$lv2" ""

"$release/install.sh" --uninstall "$vst3" "$lv2" >/dev/null || fail "uninstall from given folders failed"
"$release/install.sh" --uninstall >/dev/null || fail "uninstall from HOME failed"
only "$vst3"
only "$lv2"
only "$home/.vst3"
only "$home/.lv2"
only "$home" .lv2 .vst3
exit $status
