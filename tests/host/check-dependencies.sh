#!/usr/bin/env bash
# Every shipped binary needs only libraries a plug-in may count on: the C
# library and what the framework's editor draws and decodes with; the C++
# runtime is linked in. The standalone application also opens audio devices
# through ALSA, and the render tool reads and writes audio files through
# libsndfile, measures loudness with libebur128 and converts sample rates
# with libsoxr.
# No binary may ask for a glibc symbol version above the floor (2.35, for
# hypot, hypotf and the unwinder's _dl_find_object) nor for any libstdc++
# symbol version, or it would not load on the older systems the packages admit.
# Every one carries Debian's hardening: stack protector, fortified libc calls,
# read-only relocations bound at load, and executables position-independent.
# Usage: check-dependencies.sh BINARY...
#   LUNAVIRE_ALSO_ALLOWED: more libraries, e.g. the sanitizer runtimes of an
#   instrumented build, which also needs the shared C++ runtime
#   (LUNAVIRE_SHARED_CXX_RUNTIME=1) and is not hardened
#   (LUNAVIRE_NOT_HARDENED=1).
set -euo pipefail
GLIBC_FLOOR=2.35
allowed=(
  ld-linux-x86-64.so.2 libc.so.6 libm.so.6
  libfreetype.so.6 libfontconfig.so.1 libpng16.so.16 libjpeg.so.62 libz.so.1
)
read -ra also <<<"${LUNAVIRE_ALSO_ALLOWED:-}"
shared_cxx="${LUNAVIRE_SHARED_CXX_RUNTIME:-0}"
[[ "$shared_cxx" == 1 ]] && also+=(libstdc++.so.6 libgcc_s.so.1)

# A loop, not printf | grep -q: under pipefail an early grep exit can fail the
# pipe and report an allowed library.
is_allowed() {
  local lib
  for lib in "${allowed[@]}" "${extra[@]}"; do
    [[ "$lib" == "$1" ]] && return 0
  done
  return 1
}

status=0
for binary in "$@"; do
  [[ -f "$binary" ]] || { echo "no binary at $binary"; status=1; continue; }
  extra=("${also[@]}")
  case "$(basename "$binary")" in
    *.so) ;;
    lunavire-render) extra+=(libsndfile.so.1 libebur128.so.1 libsoxr.so.0) ;;
    *) extra+=(libasound.so.2) ;;
  esac
  while read -r needed; do
    if ! is_allowed "$needed"; then
      echo "$binary needs $needed, which a plug-in must not"
      status=1
    fi
  done < <(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')

  versions=$(objdump -T "$binary" | grep -o '(\(GLIBC\|GLIBCXX\|CXXABI\)_[0-9.]*)' | tr -d '()' | sort -uV)
  for v in $(sed -n 's/^GLIBC_//p' <<<"$versions"); do
    [[ "$(printf '%s\n' "$GLIBC_FLOOR" "$v" | sort -V | tail -n1)" == "$GLIBC_FLOOR" ]] && continue
    echo "$binary needs GLIBC_$v, above the floor GLIBC_$GLIBC_FLOOR, for:" \
      "$(objdump -T "$binary" | awk -v v="(GLIBC_$v)" 'index($0, v) { print $NF }' | tr '\n' ' ')"
    status=1
  done
  if [[ "${LUNAVIRE_NOT_HARDENED:-0}" != 1 ]]; then
    imports=$(objdump -T "$binary" | awk '/\*UND\*/ { print $NF }')
    grep -qx '__stack_chk_fail' <<<"$imports" || { echo "$binary has no stack protector"; status=1; }
    grep -qx '__[a-z_]*_chk' <<<"$imports" || { echo "$binary calls no fortified libc function"; status=1; }
    readelf -lW "$binary" | grep -q GNU_RELRO || { echo "$binary has no read-only relocations"; status=1; }
    readelf -dW "$binary" | grep -q 'FLAGS.*\bNOW\b' || { echo "$binary does not bind at load"; status=1; }
    readelf -hW "$binary" | grep -q 'Type:.*DYN' || { echo "$binary is not position-independent"; status=1; }
  fi
  if [[ "$shared_cxx" != 1 ]] && grep -q '^\(GLIBCXX\|CXXABI\)_' <<<"$versions"; then
    echo "$binary needs the shared C++ runtime: $(grep '^\(GLIBCXX\|CXXABI\)_' <<<"$versions" | tr '\n' ' ')"
    status=1
  fi
done
exit $status
