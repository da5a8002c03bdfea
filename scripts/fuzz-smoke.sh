#!/usr/bin/env bash
# fuzz-smoke.sh [build dir]: a short run of every fuzz target the fuzz preset
# registered (build/fuzz/fuzz-targets.txt, "path|corpus" lines), each on a
# copy of its seed corpus, as many at once as there are cores. Fails when a
# target is missing, finds a crash or does not start. Seconds per target:
# FUZZ_SMOKE_SECONDS (default 30). Long runs stay manual.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/fuzz}
list=$build/fuzz-targets.txt
seconds=${FUZZ_SMOKE_SECONDS:-30}
jobs=${FUZZ_SMOKE_JOBS:-$(nproc)}
[ -f "$list" ] || { echo "fuzz-smoke: $list missing (cmake --preset fuzz)"; exit 1; }
work=$(mktemp -d /tmp/fuzz-smoke-XXXXXX)
trap 'rm -rf "$work"' EXIT

run_one() {
    local path=$1 corpus=$2 seconds=$3 work=$4
    local name dir rc
    name=$(basename "$path")
    dir=$work/$name
    mkdir -p "$dir/corpus" "$dir/artifacts"
    if [ ! -x "$path" ]; then
        echo "FAIL $name: not built ($path)"
        return 1
    fi
    [ -d "$corpus" ] && cp -r "$corpus/." "$dir/corpus/"
    rc=0
    # The corpus by its full path: a target may change its working folder.
    (cd "$dir" && "$path" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
        -artifact_prefix="$dir/artifacts/" -print_final_stats=1 "$dir/corpus" >"$dir/log" 2>&1) || rc=$?
    local runs
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$dir/log" | grep -o '[0-9]*$' || true)
    if [ "$rc" -ne 0 ]; then
        echo "FAIL $name: exit $rc, artifacts in $dir/artifacts"
        grep -m 20 -E 'ERROR|SUMMARY|runtime error|==[0-9]+==' "$dir/log" || tail -20 "$dir/log"
        cp -r "$dir" "/tmp/fuzz-smoke-failed-$name" 2>/dev/null || true
        echo "(log and artifacts kept in /tmp/fuzz-smoke-failed-$name)"
        return 1
    fi
    echo "ok   $name: ${runs:-?} runs in ${seconds} s"
}
export -f run_one

targets=$(grep -c '|' "$list" || true)
echo "fuzz-smoke: $targets targets, $seconds s each, $jobs at a time"
failed=0
grep '|' "$list" | tr '|' ' ' |
    xargs -P "$jobs" -n 2 bash -c 'run_one "$0" "$1" '"$seconds"' '"$work" >"$work/summary" 2>&1 || failed=1
cat "$work/summary"
bad=$(grep -c '^FAIL' "$work/summary" || true)
good=$(grep -c '^ok' "$work/summary" || true)
echo "fuzz-smoke: $good passed, $bad failed"
[ "$failed" -eq 0 ] && [ "$bad" -eq 0 ] && [ "$good" -eq "$targets" ]
