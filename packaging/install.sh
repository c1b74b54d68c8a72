#!/usr/bin/env bash
# Installs (or with --uninstall removes) the Lunavire.vst3 and Lunavire.lv2
# bundles beside this script, into ~/.vst3 and ~/.lv2 or the folders given.
set -euo pipefail

usage() {
  echo "usage: $0 [--uninstall] [VST3_DIR LV2_DIR]   (default: ~/.vst3 ~/.lv2)"
}

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
uninstall=0
dirs=()
for arg in "$@"; do
  case "$arg" in
    --uninstall) uninstall=1 ;;
    -h | --help) usage; exit 0 ;;
    -*) usage >&2; exit 2 ;;
    *) dirs+=("$arg") ;;
  esac
done
case ${#dirs[@]} in
  0) [[ -n "${HOME:-}" ]] || { echo "install: HOME is not set; give the folders" >&2; exit 2; }
     dirs=("$HOME/.vst3" "$HOME/.lv2") ;;
  2) ;;
  *) usage >&2; exit 2 ;;
esac
for dir in "${dirs[@]}"; do
  [[ -n "$dir" ]] || { echo "install: empty folder name" >&2; exit 2; }
done

# Private working folders are made with mktemp inside the destination, so the
# final rename stays on one file system and nobody else can write into them.
holders=()
cleanup() {
  local h
  for h in "${holders[@]}"; do rm -rf -- "$h"; done
}
trap cleanup EXIT

# Sets HOLDER to a new private folder in $1.
holder_in() {
  HOLDER="$(mktemp -d -- "$1/.lunavire-install.XXXXXX")"
  holders+=("$HOLDER")
}

# Moves an existing bundle (or a symbolic link in its place, never what it
# points to) into a private folder that is removed at exit.
remove_bundle() {
  local dest="$1" name="$2"
  [[ -e "$dest/$name" || -L "$dest/$name" ]] || return 0
  holder_in "$dest"
  mv -T -- "$dest/$name" "$HOLDER/$name"
}

install_bundle() {
  local source="$HERE/$1" dest="$2" name="$1" stage
  [[ -d "$source" && ! -L "$source" ]] || { echo "install: $source is missing" >&2; exit 1; }
  mkdir -p -- "$dest"
  holder_in "$dest"
  stage="$HOLDER"
  cp -R -- "$source" "$stage/$name"
  chmod -R u+rwX,go+rX,go-w -- "$stage/$name"
  remove_bundle "$dest" "$name"
  mv -T -- "$stage/$name" "$dest/$name"
  echo "installed $dest/$name"
}

uninstall_bundle() {
  local dest="$1" name="$2"
  if [[ -e "$dest/$name" || -L "$dest/$name" ]]; then
    remove_bundle "$dest" "$name"
    echo "removed $dest/$name"
  fi
}

if ((uninstall)); then
  uninstall_bundle "${dirs[0]}" Lunavire.vst3
  uninstall_bundle "${dirs[1]}" Lunavire.lv2
else
  install_bundle Lunavire.vst3 "${dirs[0]}"
  install_bundle Lunavire.lv2 "${dirs[1]}"
fi
