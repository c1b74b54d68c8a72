#!/usr/bin/env bash
# Fuzzes the state loader with libFuzzer for a bounded time (default 300 s):
#   scripts/fuzz-state.sh [seconds]
# Crashes and slow inputs land in build-fuzz/findings/.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build-fuzz"
SECONDS_TO_RUN="${1:-300}"

"$ROOT/scripts/setup.sh"
source "$ROOT/scripts/packages.sh"
ensure_packages clang libclang-rt-14-dev

CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DLUNAVIRE_FUZZ=ON >/dev/null
cmake --build "$BUILD" --target lunavire-fuzz-state -j"$(nproc)"

mkdir -p "$BUILD/corpus" "$BUILD/findings"
cp -n "$ROOT"/tests/fuzz/corpus/* "$BUILD/corpus/"
export ASAN_OPTIONS="detect_leaks=0"
"$BUILD/lunavire-fuzz-state" "$BUILD/corpus" -max_total_time="$SECONDS_TO_RUN" -max_len=65536 \
  -timeout=10 -artifact_prefix="$BUILD/findings/" -print_final_stats=1
