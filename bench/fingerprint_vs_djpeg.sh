#!/usr/bin/env bash
# Fingerprinting cost per photo against a bare full decode of the same files
# with libjpeg-turbo's djpeg, on sandbox-generated 12-megapixel JPEGs
# (baseline and progressive, upright and with EXIF orientations).
#
#   bench/fingerprint_vs_djpeg.sh [BUILD_DIR] [PHOTO_DIR] [REPETITIONS]
#
# BUILD_DIR defaults to build/release (cmake --preset release, then
# cmake --build build/release --target fingerprint_bench). The photos are
# generated into PHOTO_DIR on the first run and reused afterwards.
# Single-thread figures are CPU time per photo (this process's thread, or the
# djpeg process), medians over the repetitions of the mean over every photo
# of a kind (each twice); the scaling figure is wall-clock photos per second.
set -euo pipefail

build=${1:-build/release}
photos=${2:-${TMPDIR:-/tmp}/vistaline-fingerprint-photos}
repetitions=${3:-5}
bench="$build/bin/fingerprint_bench"

if [ ! -x "$bench" ]; then
  echo "No $bench: cmake --preset release && cmake --build build/release --target fingerprint_bench" >&2
  exit 1
fi
if ! command -v djpeg >/dev/null; then
  echo "djpeg not found (Debian package libjpeg-turbo-progs)" >&2
  exit 1
fi
if ! ls "$photos"/*.jpg >/dev/null 2>&1; then
  echo "Generating photos into $photos ..." >&2
  "$bench" --write-photos "$photos" >/dev/null
fi

csv=$(mktemp)
trap 'rm -f "$csv"' EXIT
echo "Running $bench ($repetitions repetitions) ..." >&2
"$bench" --photos "$photos" --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true \
  --benchmark_out="$csv" --benchmark_out_format=csv >/dev/null

echo "Photos: $(ls "$photos"/*.jpg | wc -l) files in $photos"
echo "Machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo
# CSV rows after the header: "name",iterations,real_time,cpu_time,time_unit,...,items_per_second,...
awk -F, '
  /^"/ {
    name = $1; gsub(/"/, "", name)
    # Medians with several repetitions, the single run otherwise.
    if (name ~ /_(mean|stddev|cv)$/) next
    sub(/_median$/, "", name)
    sub(/\/iterations:[0-9]+/, "", name)
    sub(/\/manual_time/, "", name)
    time[name] = $3; items[name] = $7; cpu[name] = $NF
    order[++n] = name
  }
  END {
    printf "%-44s %12s %10s\n", "median CPU time per photo", "ms", "x djpeg"
    for (i = 1; i <= n; i++) {
      name = order[i]
      if (name ~ /^throughput/) continue
      split(name, parts, "/")
      base = time[parts[1] "/djpeg"]
      ratio = (base > 0) ? sprintf("%.2f", time[name] / base) : "-"
      printf "%-44s %12.1f %10s\n", name, time[name], ratio
    }
    one = ""; two = ""; spinOne = ""; spinTwo = ""
    for (i = 1; i <= n; i++) {
      if (order[i] ~ /^throughput\/pHash.*threads:1$/) { one = items[order[i]]; cpuOne = cpu[order[i]] }
      if (order[i] ~ /^throughput\/pHash.*threads:2$/) { two = items[order[i]]; cpuTwo = cpu[order[i]] }
      if (order[i] ~ /^throughput\/spin.*threads:1$/) spinOne = items[order[i]]
      if (order[i] ~ /^throughput\/spin.*threads:2$/) spinTwo = items[order[i]]
    }
    if (one != "" && two != "") {
      printf "\npHash photos per second (wall clock): 1 thread %.2f, 2 threads %.2f, scaling %.2fx\n", one, two, two / one
      printf "pHash CPU ms per photo: 1 thread %.1f, 2 threads %.1f\n", cpuOne, cpuTwo
    }
    if (spinOne != "" && spinTwo != "")
      printf "a pure CPU loop on this machine at the same time: scaling %.2fx\n", spinTwo / spinOne
  }
' "$csv"
