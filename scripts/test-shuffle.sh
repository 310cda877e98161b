#!/bin/sh
# Runs every GoogleTest executable of a build directory whole, in shuffled order, once per seed, so that a
# test depending on what ran before it shows. Usage: scripts/test-shuffle.sh [build dir] [seed...]
# The first seed's run goes through the executable twice in the one process (--gtest_repeat=2), so that a
# test leaving state behind for its own next run (a static recorder, a registered object) fails there.
# JOBS executables run at once (default 1). Tests that need a process to themselves skip when another
# test of the same executable has already taken what they need. A run still going after SHUFFLE_TIMEOUT
# seconds (default 600) is a hang: its threads' stacks go into the report and the run fails.
set -u
build=${1:-build}
[ $# -gt 0 ] && shift
seeds=${*:-1 2 3}
logs=$(mktemp -d)
find "$build" -name '*_tests' -type f -perm -u+x | sort | while read -r test; do
    repeat=2
    for seed in $seeds; do
        echo "$test $seed $repeat"
        repeat=1
    done
done | xargs -P "${JOBS:-1}" -L 1 sh -c '
    log=$(mktemp "$0/run-XXXXXX")
    "$1" --gtest_shuffle --gtest_random_seed="$2" --gtest_repeat="$3" --gtest_brief=1 >"$log" 2>&1 &
    pid=$!
    ticks=0
    while kill -0 $pid 2>/dev/null && [ $ticks -lt $((${SHUFFLE_TIMEOUT:-600} * 4)) ]; do
        sleep 0.25
        ticks=$((ticks + 1))
    done
    if kill -0 $pid 2>/dev/null; then
        { echo "HUNG: $1 --gtest_shuffle --gtest_random_seed=$2 --gtest_repeat=$3 (still running after $((ticks / 4)) s)"
          command -v gdb >/dev/null && gdb -p $pid -batch -ex "thread apply all bt" 2>/dev/null | grep -E "^(Thread|#)" | head -200; } >"$log.result"
        kill -9 $pid
        wait $pid 2>/dev/null
    elif wait $pid; then
        echo passed >"$log.result"
    else
        { echo "FAILED: $1 --gtest_shuffle --gtest_random_seed=$2 --gtest_repeat=$3"; grep -E "^\[  FAILED  \]|Failure|Segmentation|Abort" "$log" | head -20; } >"$log.result"
    fi' "$logs"
passed=$(grep -lx passed "$logs"/*.result 2>/dev/null | wc -l)
failed=$(grep -Lx passed "$logs"/*.result 2>/dev/null | wc -l)
grep -hvx passed "$logs"/*.result 2>/dev/null
rm -rf "$logs"
echo "shuffled: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
