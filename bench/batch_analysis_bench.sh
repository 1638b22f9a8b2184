#!/usr/bin/env bash
# Batch analysis through vistaline-cli against vistaline-sandbox.
#
#  1. Parallel requests: 40 photos (PHOTOS=48 attachments of which 40
#     carry a photo field), the chat stand-in answering after
#     500 ms, analysed with --parallel 8 (and 1 for comparison). Reports the
#     median wall time of the analyze-batch command against the ideal
#     photos × 0.5 s / N and their ratio (goal at N = 8: within 1.3×).
#  2. Memory: a batch over 10,000 photos (--parallel 8, no chat delay);
#     reports the peak resident set size of the CLI (goal: under 200 MB).
#
# Usage: bench/batch_analysis_bench.sh [BUILD_DIR]
#   BUILD_DIR   a Release build (default: build/release); needs
#               vistaline-sandbox and vistaline-cli.
# Environment:
#   RUNS=5               runs of the parallel figure (the median is reported)
#   PARALLEL="8 1"       the --parallel values of the first figure
#   BIG_PHOTOS=10000     photos of the memory figure (0 skips it)
#   CACHE_DIR=...        generated photos are kept here between runs
#   KEEP_WORK=1          keep the data directories and logs
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/sandbox_bench_lib.sh"
bench_init "${1:-}" batch-bench

runs="${RUNS:-5}"
parallels="${PARALLEL:-8 1}"
big="${BIG_PHOTOS:-10000}"
# Photo attachments of the layer; some carry no photo field and are never
# selected. With seed 1, 48 attachments give 40 photos to analyse.
photos="${PHOTOS:-48}"
cache="${CACHE_DIR:-${TMPDIR:-/tmp}/vistaline-batch-bench-cache}"
area="Bench"
layer=101
model="sandbox/vision"

# start_sandbox NAME PHOTOS CHAT_DELAY_MS
start_sandbox() {
    local features=$(( $2 / 5 > 0 ? $2 / 5 : 1 ))
    run_sandbox "$1" --seed 1 --features "$features" --photos "$2" --areas "$area" --photo-size 96x72 \
        --cache-dir "$cache" --pregenerate "$layer" --chat-delay "$3" --api-key sandbox-key
    url="$(grep -o 'http://127.0.0.1:[0-9]*' "$work/sandbox-$1.out" | head -n 1)"
    assets="$work/assets-$1"
    mkdir -p "$assets"
    cat >"$assets/config.json" <<JSON
{"layers":[{"layerId":$layer,"name":"Utility Poles","labelField":"pole_number","primaryField":"geoloomfid"}],
 "openrouter":{"apiKey":"sandbox-key","models":[{"id":"$model","name":"Sandbox Vision","description":""}],
               "defaultModel":"$model"}}
JSON
}

cli_in() {
    local data="$1"
    shift
    "$cli" --data-dir "$data" --assets "$assets" --gis-url "$url/api/v1" --openrouter-url "$url" \
        --referer-url https://vistaline.example "$@"
}

# Signs in, imports the area and adds one question per photo field of the layer.
prepare_data() {
    local data="$1"
    VISTALINE_PASSWORD=demo-password cli_in "$data" login --email demo@vistaline.example >/dev/null 2>"$work/login.err"
    cli_in "$data" import --layer "$layer" --area "$area" >"$work/import.out" 2>"$work/import.err" \
        || { cat "$work/import.err" >&2; exit 1; }
    for field in pole_photo base_photo tag_photo; do
        cli_in "$data" -q questions add --layer "$layer" --field "$field" --label "Leaning" \
            --prompt "Is the pole leaning?" --type boolean >/dev/null 2>>"$work/questions.err"
    done
}

echo "== Parallel requests: $photos attachments, 500 ms chat delay, $runs runs each"
start_sandbox parallel "$photos" 500
data="$work/data-parallel"
prepare_data "$data"
printf '%-10s %-8s %-10s %-10s %-8s %s\n' "parallel" "photos" "wall (s)" "ideal (s)" "ratio" "runs (s)"
for n in $parallels; do
    walls=()
    for run in $(seq 1 "$runs"); do
        start=$(date +%s.%N)
        cli_in "$data" -q analyze-batch --layer "$layer" --all --model "$model" --parallel "$n" \
            >"$work/batch-$n-$run.out" 2>"$work/batch-$n-$run.err" || { cat "$work/batch-$n-$run.err" >&2; exit 1; }
        end=$(date +%s.%N)
        count="$(sed -n 's/^Batch completed: \([0-9]*\) photos analyzed in .*/\1/p' "$work/batch-$n-$run.out")"
        [[ -n "$count" ]] || { echo "Unexpected outcome: $(cat "$work/batch-$n-$run.out")" >&2; exit 1; }
        walls+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')")
    done
    wall="$(printf '%s\n' "${walls[@]}" | median)"
    ideal="$(awk -v n="$n" -v c="$count" 'BEGIN { printf "%.2f", c * 0.5 / n }')"
    ratio="$(awk -v w="$wall" -v i="$ideal" 'BEGIN { printf "%.2f", w / i }')"
    printf '%-10s %-8s %-10s %-10s %-8s %s\n' "$n" "$count" "$wall" "$ideal" "$ratio" "${walls[*]}"
done
stop_sandbox
echo "Goal: at parallel 8, within 1.3x of the ideal (the wall time includes the CLI's start)."

if [[ "$big" -gt 0 ]]; then
    echo
    echo "== Memory: $big photos, no chat delay, --parallel 8"
    start_sandbox big "$big" 0
    data="$work/data-big"
    prepare_data "$data"
    /usr/bin/time -v -o "$work/time-big.txt" \
        "$cli" --data-dir "$data" --assets "$assets" --gis-url "$url/api/v1" --openrouter-url "$url" \
        --referer-url https://vistaline.example -q \
        analyze-batch --layer "$layer" --all --model "$model" --parallel 8 \
        >"$work/batch-big.out" 2>"$work/batch-big.err" || { tail "$work/batch-big.err" >&2; exit 1; }
    stop_sandbox
    echo "$(cat "$work/batch-big.out")"
    wall="$(grep 'Elapsed (wall clock)' "$work/time-big.txt" | awk '{ print $NF }' | to_seconds)"
    peak="$(grep 'Maximum resident set size' "$work/time-big.txt" | awk '{ printf "%.1f", $NF / 1024 }')"
    echo "wall ${wall} s, peak RSS ${peak} MB (goal: under 200 MB)"
fi
