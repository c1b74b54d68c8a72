#!/usr/bin/env bash
# The chain built for newer processors gives the same bits as the shipped
# build: both test executables print the bits of the same render.
# Usage: check-same-bits.sh BASELINE_TESTS NEWER_TESTS. Exit 77 (skipped)
# where this processor cannot run the newer build.
set -euo pipefail
filter=--gtest_filter=EnhancerChain.DISABLED_PrintsTheBitsOfAFixedRender
newer="$("$2" --gtest_also_run_disabled_tests "$filter")"
if grep -q '\[  SKIPPED \]' <<<"$newer"; then echo "skipped: $(grep -m1 -o 'this processor.*' <<<"$newer")"; exit 77; fi
a="$("$1" --gtest_also_run_disabled_tests "$filter" | grep '^render bits ')" || { echo "the baseline printed no bits"; exit 1; }
b="$(grep '^render bits ' <<<"$newer")" || { echo "the newer build printed no bits"; exit 1; }
[[ "$a" == "$b" ]] || { echo "baseline $a, newer build $b"; exit 1; }
echo "$a in both"
