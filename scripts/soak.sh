#!/usr/bin/env bash
# The long checks: minutes of soak audio per rate and layout, many more rounds
# of the thread test, and the thread test under ThreadSanitizer.
#   scripts/soak.sh [seconds-of-audio-per-case]   (default 120)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD_DIR:-$ROOT/build}"
SECONDS_PER_CASE="${1:-120}"

"$ROOT/scripts/setup.sh"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" --target lunavire-tests lunavire-editor-tests -j"$(nproc)"

LUNAVIRE_SOAK_SECONDS="$SECONDS_PER_CASE" "$BUILD/tests/lunavire-tests" --gtest_filter='Soak.*:AudioThread.*'
LUNAVIRE_THREAD_ROUNDS=2000 "$ROOT/tests/support/on-own-display.sh" \
  "$BUILD/tests/lunavire-editor-tests" --gtest_filter='ThreadSafety.*:ManyInstances.*'

"$ROOT/scripts/check-threads.sh"
