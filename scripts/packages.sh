# Sourced by the scripts that need Debian packages: ensure_packages installs
# the ones that are missing (as root, or through sudo), after one apt-get update.

ensure_packages() {
  local missing=() p sudo=
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0

  echo "$(basename "$0"): installing ${missing[*]}"
  if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || { echo "missing packages (${missing[*]}) and not root; install them first" >&2; return 1; }
    sudo=sudo
  fi
  $sudo apt-get update -qq || { echo "apt-get update failed" >&2; return 1; }
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null \
    || { echo "could not install: ${missing[*]}" >&2; return 1; }
}
