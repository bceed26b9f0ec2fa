#!/usr/bin/env bash
# Whole-process benchmark: the converter against the I/O floor on the same
# files, in one run, alternating, median of several runs.
#   bench/wholeprocess.sh [BUILD_DIR] [RUNS]   (RUNS defaults to 11)
# BUILD_DIR must hold sgfnum, floor and gencorpus (configure with
# -DSGFNUM_BENCH=ON). The files go below BENCH_DIR (default /dev/shm when it
# exists, so that the disk's noise stays out, else the temporary folder).
set -euo pipefail
build=$(cd "${1:-build-bench}" && pwd)
runs=${2:-11}
base=${BENCH_DIR:-$( [ -d /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")}
work=$(mktemp -d "$base/sgfnum-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
for tool in sgfnum floor gencorpus; do
  [ -x "$build/$tool" ] || { echo "missing $build/$tool (configure with -DSGFNUM_BENCH=ON)" >&2; exit 2; }
done

mkdir "$work/corpus" "$work/big"
"$build/gencorpus" games "$work/corpus" 20000
"$build/gencorpus" tree "$work/big/tree.sgf" 64

# Takes a command; prints its wall time and its processor time (user and
# system) in seconds, output discarded.
timed() {
  local TIMEFORMAT='%3R %3U %3S' t
  t=$( { time "$@" >/dev/null 2>&1; } 2>&1 ) || true
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<< "$t"
}

# Takes an awk expression over a and b; prints its value.
calc() { awk -v a="$2" -v b="$3" "BEGIN { printf \"%.3f\", $1 }"; }

# Takes lines of numbers on standard input and a column (default 1); prints
# the median of that column.
median() {
  awk -v c="${1:-1}" '{ print $c }' | sort -g |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

cd "$work/corpus"
names=(*.sgf)
: > "$work/floor" ; : > "$work/args" ; : > "$work/dir"
: > "$work/bigfloor" ; : > "$work/bigsgfnum"
for _ in $(seq "$runs"); do
  timed "$build/floor" "${names[@]}" >> "$work/floor"
  timed "$build/sgfnum" "${names[@]}" >> "$work/args"
  timed "$build/sgfnum" >> "$work/dir"
  timed "$build/floor" "$work/big/tree.sgf" >> "$work/bigfloor"
  timed "$build/sgfnum" "$work/big/tree.sgf" >> "$work/bigsgfnum"
done
floor=$(median < "$work/floor")
args=$(median < "$work/args")
dir=$(median < "$work/dir")
bigfloor=$(median < "$work/bigfloor")
big=$(median < "$work/bigsgfnum")
floorcpu=$(median 2 < "$work/floor")
argscpu=$(median 2 < "$work/args")
dircpu=$(median 2 < "$work/dir")
bigfloorcpu=$(median 2 < "$work/bigfloor")
bigcpu=$(median 2 < "$work/bigsgfnum")
size=$(stat -c %s "$work/big/tree.sgf")
rss=$( { /usr/bin/time -f '%M' "$build/sgfnum" "$work/big/tree.sgf" >/dev/null || true; } 2>&1 | tail -n 1)

echo "files in $base, median of $runs runs"
printf '20000 records  floor %8.3f s  arguments %8.3f s (%.2fx)  directory %8.3f s (%.2fx)\n' \
  "$floor" "$args" "$(calc a/b "$args" "$floor")" "$dir" "$(calc a/b "$dir" "$floor")"
printf '%d-byte tree  floor %8.3f s  sgfnum %8.3f s (%.2fx)\n' \
  "$size" "$bigfloor" "$big" "$(calc a/b "$big" "$bigfloor")"
printf 'processor time (user + system), medians: records floor %.3f s, arguments %.3f s (%.2fx), directory %.3f s (%.2fx); tree floor %.3f s, sgfnum %.3f s (%.2fx)\n' \
  "$floorcpu" "$argscpu" "$(calc a/b "$argscpu" "$floorcpu")" "$dircpu" "$(calc a/b "$dircpu" "$floorcpu")" \
  "$bigfloorcpu" "$bigcpu" "$(calc a/b "$bigcpu" "$bigfloorcpu")"
printf 'peak resident memory on the tree: %d KB = %.2fx the record + %.1f MB (target: 2.5x + 8 MB)\n' \
  "$rss" "$(calc 'a*1024/b' "$rss" "$size")" "$(calc '(a*1024-2.5*b)/1048576' "$rss" "$size")"

echo "growth with record size, every shape (wall time median of $runs runs;"
echo "instructions per byte counted by callgrind when valgrind is there, CALLGRIND=0 skips it):"
for shape in typical comments tree nested; do
  for mb in 1 4 16 64; do
    file="$work/big/$shape$mb.sgf"
    "$build/gencorpus" "$shape" "$file" "$mb"
    bytes=$(stat -c %s "$file")
    : > "$work/g"
    for _ in $(seq "$runs"); do timed "$build/sgfnum" "$file" >> "$work/g"; done
    t=$(median < "$work/g")
    per=""
    if [ "${CALLGRIND:-1}" != 0 ] && command -v valgrind > /dev/null; then
      ir=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$build/sgfnum" "$file" 2>&1 >/dev/null |
           awk '/Collected/ { print $NF }' || true)
      per=$(printf '  %6.2f instructions/byte' "$(calc a/b "$ir" "$bytes")")
    fi
    printf '  %-8s %3d MB  %9d bytes  %8.4f s  %8.1f MB/s%s\n' "$shape" "$mb" "$bytes" "$t" \
      "$(calc 'a/b/1048576' "$bytes" "$t")" "$per"
    rm -f "$file"
  done
done
