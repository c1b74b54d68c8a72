#!/usr/bin/env bash
# Every shipped binary needs only libraries a plug-in may count on: the C and
# C++ runtimes, and what the framework's editor draws and decodes with. The
# standalone application also opens audio devices through ALSA.
# Usage: check-dependencies.sh BINARY...   (LUNAVIRE_ALSO_ALLOWED: more, e.g.
# the sanitizer runtimes of an instrumented build)
set -euo pipefail
allowed=(
  ld-linux-x86-64.so.2 libc.so.6 libm.so.6 libgcc_s.so.1 libstdc++.so.6
  libfreetype.so.6 libfontconfig.so.1 libpng16.so.16 libjpeg.so.62 libz.so.1
)
status=0
for binary in "$@"; do
  [[ -f "$binary" ]] || { echo "no binary at $binary"; status=1; continue; }
  read -ra extra <<<"${LUNAVIRE_ALSO_ALLOWED:-}"
  [[ "$(basename "$binary")" == *.so ]] || extra+=(libasound.so.2)
  while read -r needed; do
    if ! printf '%s\n' "${allowed[@]}" "${extra[@]}" | grep -qxF "$needed"; then
      echo "$binary needs $needed, which a plug-in must not"
      status=1
    fi
  done < <(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
done
exit $status
