#!/usr/bin/env bash
# Import throughput and memory: vistaline-cli imports one area of 1,000
# features with 3,000 photos of about 1 MB each from vistaline-sandbox, at
# 0 ms and at 20 ms added latency per request. Reports the median wall time
# against the lower bound (latency × requests, what strictly one request
# after the other would cost in waiting alone) and the median peak memory.
#
# Usage: bench/import_bench.sh [BUILD_DIR]
#   BUILD_DIR   a Release build (default: build/release next to this script's
#               repository); needs vistaline-sandbox and vistaline-cli.
# Environment:
#   RUNS=3                runs per latency (the median is reported)
#   LATENCIES="0 20"      added latencies in ms
#   FEATURES=1000 PHOTOS=3000 PHOTO_SIZE=2048x1536
#   CACHE_DIR=...         generated photos are kept here between runs; the
#                         first run spends several minutes drawing them
#   KEEP_WORK=1           keep the data directories and logs
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/sandbox_bench_lib.sh"
bench_init "${1:-}" import-bench

runs="${RUNS:-3}"
latencies="${LATENCIES:-0 20}"
features="${FEATURES:-1000}"
photos="${PHOTOS:-3000}"
photo_size="${PHOTO_SIZE:-2048x1536}"
cache="${CACHE_DIR:-${TMPDIR:-/tmp}/vistaline-import-bench-cache}"
area="North District"
layer=101
page_size=50
pages=$(( (features + page_size - 1) / page_size ))
requests=$(( pages + photos ))

start_sandbox() {
    run_sandbox "$1" --seed 1 --features "$features" --photos "$photos" --areas "$area" \
        --photo-size "$photo_size" --cache-dir "$cache" --pregenerate "$layer" --latency "$1"
    base_url="$(grep -o 'http://127.0.0.1:[0-9]*/api/v1' "$work/sandbox-$1.out" | head -n 1)"
}

echo "Import bench: $features features, $photos photos of $photo_size, $runs runs per latency"
echo "Requests per import: $pages pages + $photos photo files = $requests"
echo "Photo cache: $cache"
echo

printf '%-8s %-12s %-14s %-8s %-14s %s\n' "latency" "wall (s)" "lower bound" "ratio" "peak RSS (MB)" "runs (wall s / MB)"
for latency in $latencies; do
    start_sandbox "$latency"
    walls=()
    rss=()
    for run in $(seq 1 "$runs"); do
        data="$work/data-$latency-$run"
        VISTALINE_PASSWORD=demo-password "$cli" --data-dir "$data" --gis-url "$base_url" \
            login --email demo@vistaline.example >/dev/null 2>"$work/login.err"
        log="$work/import-$latency-$run.log"
        /usr/bin/time -v -o "$work/time-$latency-$run.txt" \
            "$cli" --data-dir "$data" --gis-url "$base_url" import --layer "$layer" --area "$area" \
            >"$work/result-$latency-$run.txt" 2>"$log"
        result="$(cat "$work/result-$latency-$run.txt")"
        expected="Import completed: $features features, $photos photos ($photos downloaded, 0 failed)"
        if [[ "$result" != "$expected" ]]; then
            echo "Unexpected outcome at $latency ms: $result" >&2
            exit 1
        fi
        walls+=("$(grep 'Elapsed (wall clock)' "$work/time-$latency-$run.txt" | awk '{ print $NF }' | to_seconds)")
        rss+=("$(grep 'Maximum resident set size' "$work/time-$latency-$run.txt" | awk '{ printf "%.1f", $NF / 1024 }')")
        rm -rf "$data"
    done
    stop_sandbox

    wall="$(printf '%s\n' "${walls[@]}" | median)"
    peak="$(printf '%s\n' "${rss[@]}" | median)"
    bound="$(awk -v l="$latency" -v r="$requests" 'BEGIN { printf "%.1f", l * r / 1000 }')"
    if [[ "$latency" == 0 ]]; then
        ratio="-"
    else
        ratio="$(awk -v w="$wall" -v b="$bound" 'BEGIN { printf "%.2f", w / b }')"
    fi
    details=""
    for i in "${!walls[@]}"; do details+="${walls[$i]}/${rss[$i]} "; done
    printf '%-8s %-12s %-14s %-8s %-14s %s\n' "${latency}ms" "$wall" "${bound}s" "$ratio" "$peak" "$details"
done
echo
echo "Goals: wall time within 1.3x the lower bound at 20 ms; peak RSS under 150 MB."
