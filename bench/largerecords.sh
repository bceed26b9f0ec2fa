#!/usr/bin/env bash
# Large-record benchmark: sgfnum against the I/O floor on one record of
# about 256 MB of each of four shapes (an annotated game with one long main
# line, a comment-heavy game, a tree of many later variations, every node
# nested in its own variation), converting fresh (the output removed before
# every run), alternating within each of N rounds; medians, and the peak
# resident memory of each conversion. Then sgfnum-tree -j 8 --memory 600M over
# eight records of the tree shape and over four of the typical shape: every
# record converted, and its peak resident memory (target under 800 MB).
#   bench/largerecords.sh [BUILD_DIR] [RUNS] [MB]   (RUNS 7, MB 256 by default)
# BUILD_DIR must hold sgfnum, largefloor and gencorpus (configure with
# -DSGFNUM_BENCH=ON). The files go below BENCH_DIR (default /dev/shm when it
# exists, else the temporary folder). Targets: time at most 2 times the
# floor's; peak resident memory at most 1.05 times (record + output + 16 MB).
set -euo pipefail
build=$(cd "${1:-build-bench}" && pwd)
runs=${2:-7}
mb=${3:-256}
base=${BENCH_DIR:-$( [ -d /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")}
work=$(mktemp -d "$base/sgfnum-large.XXXXXX")
trap 'rm -rf "$work"' EXIT
for tool in sgfnum sgfnum-tree largefloor gencorpus; do
  [ -x "$build/$tool" ] || { echo "missing $build/$tool (configure with -DSGFNUM_BENCH=ON)" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time (Debian: time)" >&2; exit 2; }

# Takes a command; prints its wall time in seconds and its peak resident
# memory in KB, output discarded.
measured() {
  local TIMEFORMAT='%3R' t rss
  t=$( { time /usr/bin/time -o "$work/rss" -f '%M' "$@" >/dev/null 2>&1; } 2>&1 ) || true
  rss=$(tail -n 1 "$work/rss")
  echo "$t $rss"
}

# Takes lines of numbers on standard input and a column (default 1); prints
# the median of that column.
median() {
  awk -v c="${1:-1}" '{ print $c }' | sort -g |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

calc() { awk -v a="$2" -v b="$3" -v c="${4:-0}" "BEGIN { printf \"%.2f\", $1 }"; }

echo "files in $base, ${mb} MB records, median of $runs runs"
printf '%-9s %11s %11s %9s %9s %6s %10s %6s\n' shape record output floor sgfnum ratio 'peak KB' memory
for shape in typical comments tree nested; do
  record="$work/$shape.sgf"
  "$build/gencorpus" "$shape" "$record" "$mb"
  output="$work/$shape.csv"
  "$build/sgfnum" "$record" >/dev/null || true
  [ -f "$output" ] || { echo "sgfnum made no output for $shape" >&2; exit 1; }
  bytes=$(stat -c %s "$record")
  outbytes=$(stat -c %s "$output")
  : > "$work/floor"; : > "$work/sgfnum"
  for _ in $(seq "$runs"); do
    rm -f "$record.floor"
    measured "$build/largefloor" "$record" "$outbytes" >> "$work/floor"
    rm -f "$output"
    measured "$build/sgfnum" "$record" >> "$work/sgfnum"
  done
  floor=$(median < "$work/floor")
  time=$(median < "$work/sgfnum")
  rss=$(median 2 < "$work/sgfnum")
  printf '%-9s %11d %11d %8.3fs %8.3fs %6s %10d %6s\n' "$shape" "$bytes" "$outbytes" "$floor" "$time" \
    "$(calc a/b "$time" "$floor")" "$rss" "$(calc 'a*1024/(b+c+16*1048576)' "$rss" "$bytes" "$outbytes")"
  rm -f "$record" "$record.floor" "$output"
done
echo "ratio: sgfnum's time over the floor's (target at most 2);"
echo "memory: peak resident over (record + output + 16 MB) (target at most 1.05)"

# The memory budget: records that do not fit the budget together are
# converted one after the other instead of all at once.
for set in "tree 8" "typical 4"; do
  read -r shape count <<< "$set"
  mkdir "$work/set"
  for k in $(seq "$count"); do "$build/gencorpus" "$shape" "$work/set/$shape$k.sgf" "$mb"; done
  TIMEFORMAT='%3R'
  t=$( { time /usr/bin/time -o "$work/rss" -f '%M' "$build/sgfnum-tree" -j 8 --memory 600M \
          --report "$work/report" "$work/set" >/dev/null 2>&1; } 2>&1 ) || true
  converted=$(grep -c $'\tconverted\t' "$work/report" || true)
  printf 'sgfnum-tree -j 8 --memory 600M, %d %s records: %d converted, %.3fs, peak %d KB (target under 800 MB)\n' \
    "$count" "$shape" "$converted" "$t" "$(tail -n 1 "$work/rss")"
  rm -rf "$work/set" "$work/report"
done
