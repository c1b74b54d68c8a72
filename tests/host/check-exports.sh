#!/usr/bin/env bash
# The module's dynamic symbol table defines the three VST 3 entry points and nothing else.
set -euo pipefail
library="$1/Contents/x86_64-linux/Lunavire.so"
[[ -f "$library" ]] || { echo "no library at $library"; exit 1; }
exported=$(nm -D --defined-only "$library" | awk '{ print $NF }' | sort | tr '\n' ' ')
expected="GetPluginFactory ModuleEntry ModuleExit "
if [[ "$exported" != "$expected" ]]; then
  echo "exported: $exported"
  echo "expected: $expected"
  exit 1
fi
