#!/usr/bin/env bash
# Sets up, builds everything and runs every test: once in a release build and
# once with AddressSanitizer and UndefinedBehaviorSanitizer, JUCE included.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD_DIR:-$ROOT/build}"
SANITIZED="${SANITIZED_BUILD_DIR:-$ROOT/build-asan}"
JOBS="$(nproc)"

"$ROOT/scripts/setup.sh"

run_tests() {
  # Tests that need a display start one of their own.
  (cd "$1" && ctest --output-on-failure -j"$JOBS" "${@:2}")
}

echo "== release build"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j"$JOBS"
run_tests "$BUILD" "$@"

echo "== sanitized build (address, undefined)"
# Only what its tests need: no benchmarks, no demo, artwork or plot tools.
cmake -S "$ROOT" -B "$SANITIZED" -DCMAKE_BUILD_TYPE=Release -DLUNAVIRE_SANITIZE=address,undefined \
  -DLUNAVIRE_BENCHMARKS=OFF -DLUNAVIRE_EXTRA_TOOLS=OFF >/dev/null
cmake --build "$SANITIZED" -j"$JOBS"
# intercept_tls_get_addr=0: GCC 12's runtime takes a thread-local block of a
# library loaded later (heap memory) that happens to start 16 bytes into a
# page for an old glibc's, reads its bounds from the two words before it, and
# the leak checker's tracer crashes at exit ("Tracer caught signal 11") now
# and then. Being heap memory, the blocks are still followed for leaks.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:intercept_tls_get_addr=0:suppressions=$ROOT/tests/sanitizers/asan.supp"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$ROOT/tests/sanitizers/lsan.supp:print_suppressions=0"
run_tests "$SANITIZED" "$@"

# The committed photographs are exactly what tools/artwork renders; checked
# once, in the release tree, where rendering is fast.
echo "== artwork"
"$ROOT/scripts/check-artwork.sh" "$BUILD"
