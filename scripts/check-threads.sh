#!/usr/bin/env bash
# Builds the window and thread tests with ThreadSanitizer (JUCE included) in
# build-tsan/ and runs the thread-safety and many-instance tests under it.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${TSAN_BUILD_DIR:-$ROOT/build-tsan}"

"$ROOT/scripts/setup.sh"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DLUNAVIRE_SANITIZE=thread -DLUNAVIRE_BENCHMARKS=OFF >/dev/null
cmake --build "$BUILD" --target lunavire-editor-tests -j"$(nproc)"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$ROOT/tests/sanitizers/tsan.supp"
LUNAVIRE_THREAD_ROUNDS="${LUNAVIRE_THREAD_ROUNDS:-200}" "$ROOT/tests/support/on-own-display.sh" \
  "$BUILD/tests/lunavire-editor-tests" --gtest_filter='ThreadSafety.*:ManyInstances.*'
