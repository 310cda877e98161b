#!/bin/sh
# Runs every GoogleTest executable of a build directory whole, in shuffled order, once per seed, so that a
# test depending on what ran before it shows. Usage: scripts/test-shuffle.sh [build dir] [seed...]
# Tests that must have a process to themselves skip when they are not the first to start the engine.
set -u
build=${1:-build}
[ $# -gt 0 ] && shift
seeds=${*:-1 2 3}
failed=0
passed=0
for test in $(find "$build" -name '*_tests' -type f -perm -u+x | sort); do
    for seed in $seeds; do
        if "$test" --gtest_shuffle --gtest_random_seed="$seed" --gtest_brief=1 >"$build/shuffle.log" 2>&1; then
            passed=$((passed + 1))
        else
            failed=$((failed + 1))
            echo "FAILED: $test --gtest_shuffle --gtest_random_seed=$seed"
            grep -E '^\[  FAILED  \]|Failure|Segmentation|Aborted' "$build/shuffle.log" | head -20
        fi
    done
done
rm -f "$build/shuffle.log"
echo "shuffled: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
