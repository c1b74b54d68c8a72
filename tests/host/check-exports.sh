#!/usr/bin/env bash
# A plug-in binary's dynamic symbol table defines its format's entry points and
# nothing else. Usage: check-exports.sh LIBRARY SYMBOL...
set -euo pipefail
library="$1"
shift
[[ -f "$library" ]] || { echo "no library at $library"; exit 1; }
exported=$(nm -D --defined-only "$library" | awk '{ print $NF }' | sort | tr '\n' ' ')
expected=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
if [[ "$exported" != "$expected" ]]; then
  echo "exported: $exported"
  echo "expected: $expected"
  exit 1
fi
