#!/usr/bin/env bash
# Runs every fuzz target of the fuzzing build for a number of seconds (or until it has done the given number
# of executions, when one is given) on a working corpus grown from its seeds, then prints one line per
# target: executions, executions per second of the run's time and of the processor time it was given (on a
# busy machine the second is what one core does), coverage, and findings.
# usage: fuzz-run.sh <fuzz build dir> <seconds> <parallel jobs> [most executions]
# FUZZ_TARGETS (seed directory names, space-separated) picks some of the targets; empty means all.
# fuzz/flags/<target>, when present, holds extra fuzzer flags for that target, one a line (# starts a comment).
set -uo pipefail
dir=$1 seconds=$2 jobs=$3 runs=${4:--1}
targets=()
for seeds in fuzz/seeds/*/; do
    name=$(basename "$seeds")
    if [ -z "${FUZZ_TARGETS:-}" ] || [[ " $FUZZ_TARGETS " == *" $name "* ]]; then
        targets+=("$seeds")
    fi
done
mkdir -p "$dir/logs"
run() {
    local seeds=$1 name corpus artifacts
    name=$(basename "$seeds")
    corpus=$dir/corpus/$name
    artifacts=$dir/artifacts/$name/
    mkdir -p "$corpus" "$artifacts"
    local flags=()
    [ -f "fuzz/flags/$name" ] && mapfile -t flags < <(grep -v '^[[:space:]]*\(#\|$\)' "fuzz/flags/$name")
    local TIMEFORMAT='%U %S'
    { time ASAN_OPTIONS=allocator_may_return_null=1 LSAN_OPTIONS=suppressions=$PWD/fuzz/lsan.supp "$dir/fuzz/fuzz_$name" -max_total_time="$seconds" -runs="$runs" -print_final_stats=1 "${flags[@]}" \
        -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=10 -artifact_prefix="$artifacts" "$corpus" "$seeds" \
        >"$dir/logs/$name.log" 2>&1; } 2>"$dir/logs/$name.cpu"
    return 0
}
export -f run
export dir seconds runs
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run {}'

status=0
printf '%-24s %12s %10s %12s %8s %s\n' target executions exec/s exec/cpu-s cov findings
for seeds in "${targets[@]}"; do
    name=$(basename "$seeds")
    log=$dir/logs/$name.log
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
    cpu=$(awk '{ s = $1 + $2; if (s > 0) print s }' "$dir/logs/$name.cpu" 2>/dev/null)
    percpu=$( [ -n "$runs" ] && [ -n "$cpu" ] && awk -v r="$runs" -v c="$cpu" 'BEGIN { printf "%d", r / c }')
    found=$(find "$dir/artifacts/$name" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
    printf '%-24s %12s %10s %12s %8s %s\n' "fuzz_$name" "${runs:-?}" "${rate:-?}" "${percpu:-?}" "${cov:-?}" "$found"
    [ "$found" -eq 0 ] && [ -n "$runs" ] || status=1
done
exit $status
