#!/usr/bin/env bash
# Worst time and memory of EXIF extraction and of the four fingerprints over
# crafted hostile photo files (bench/hostile_files.py), one process per file
# and operation, measured with /usr/bin/time (truncations and bit flips:
# EXIF and pHash only). Prints one row per kind of file:
# files, worst seconds, worst peak RSS, worst peak RSS above the file's size
# and above an idle run of the same command on a tiny valid photo.
#
#   bench/hostile_inputs.sh [CLI] [OUT_DIR]
# CLI defaults to build/release/bin/vistaline-cli (else build/dev/bin).
set -euo pipefail
cd "$(dirname "$0")/.."
cli=${1:-build/release/bin/vistaline-cli}
[ -x "$cli" ] || cli=build/dev/bin/vistaline-cli
out=${2:-$(mktemp -d)}
python3 bench/hostile_files.py "$out" tests/fixtures

data=$(mktemp -d)
assets=$PWD/assets
measure() { # prints "seconds kilobytes"
  /usr/bin/time -f '%e %M' -o "$data/time" timeout 120 "$@" >/dev/null 2>&1 || true
  tail -1 "$data/time" | sed 's/Command.*//'
}
tiny=tests/fixtures/hash/gradient_9x8.png
read -r _ idleExif < <(measure "$cli" --data-dir "$data" --assets "$assets" exif "$tiny")
read -r _ idleHash < <(measure "$cli" --data-dir "$data" --assets "$assets" hash --method pHash "$tiny")

printf '%-22s %5s %9s %10s %14s\n' kind files worst_s worst_MB over_file_MB
for kind in $(ls "$out" | sed 's/__.*//' | sort -u); do
  files=0 worstS=0 worstK=0 worstOver=0
  for f in "$out/$kind"__*; do
    files=$((files + 1))
    size=$(stat -c %s "$f")
    ops="exif aHash dHash pHash wHash"
    # The many small damaged fixtures: one decode is as costly as another.
    case $kind in truncation | bit-flip) ops="exif pHash" ;; esac
    for op in $ops; do
      if [ "$op" = exif ]; then
        read -r s k < <(measure "$cli" --data-dir "$data" --assets "$assets" exif "$f"); idle=$idleExif
      else
        read -r s k < <(measure "$cli" --data-dir "$data" --assets "$assets" hash --method "$op" "$f"); idle=$idleHash
      fi
      over=$((k - idle - size / 1024))
      worstS=$(python3 -c "print(max($worstS, $s))")
      [ "$k" -gt "$worstK" ] && worstK=$k
      [ "$over" -gt "$worstOver" ] && worstOver=$over
    done
  done
  printf '%-22s %5d %9s %10d %14d\n' "$kind" "$files" "$worstS" $((worstK / 1024)) $((worstOver / 1024))
done
rm -rf "$data"
