#!/usr/bin/env bash
# Whole-process benchmark: the converter against the I/O floor on the same
# files, in one run, alternating, median of several runs.
#   bench/wholeprocess.sh [BUILD_DIR] [RUNS]   (RUNS defaults to 11)
# BUILD_DIR must hold sgfnum, floor and gencorpus (configure with
# -DSGFNUM_BENCH=ON). The 20,000 records are converted in two places: on the
# disk, below DISK_DIR (default /var/tmp), and in tmpfs, below SHM_DIR
# (default /dev/shm); SHM_DIR also holds the large records. In each place,
# every round times, in this order: the floor writing fresh outputs
# (create-or-truncate, none there yet), sgfnum converting fresh (no outputs
# yet) with the names as arguments, sgfnum again over its own unchanged
# outputs, and sgfnum fresh in directory mode. Outputs are removed between
# the timed runs, outside the timing. GROWTH=0 skips the growth with size.
set -euo pipefail
build=$(cd "${1:-build-bench}" && pwd)
runs=${2:-11}
diskbase=${DISK_DIR:-/var/tmp}
shmbase=${SHM_DIR:-$( [ -d /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")}
for tool in sgfnum floor gencorpus; do
  [ -x "$build/$tool" ] || { echo "missing $build/$tool (configure with -DSGFNUM_BENCH=ON)" >&2; exit 2; }
done
disk=$(mktemp -d "$diskbase/sgfnum-bench.XXXXXX")
work=$(mktemp -d "$shmbase/sgfnum-bench.XXXXXX")
trap 'rm -rf "$work" "$disk"' EXIT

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

# Takes lines of numbers on standard input; prints the least and the most of
# the first column, "LEAST-MOST".
spread() { sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.3f-%.3f", lo, hi }'; }

# Takes a folder of records; converts them there, round after round, and
# prints the medians and spreads against the floor.
records() {
  local at=$1 kind
  kind=$(findmnt -n -o FSTYPE --target "$at" 2>/dev/null | head -n 1)
  [ -n "$kind" ] || kind=$(stat -f -c %T "$at")
  (
    cd "$at"
    names=(*.sgf)
    : > floor; : > fresh; : > rerun; : > dir
    for _ in $(seq "$runs"); do
      find . -maxdepth 1 \( -name '*.floor' -o -name '*.csv' \) -delete
      timed "$build/floor" "${names[@]}" >> floor
      timed "$build/sgfnum" "${names[@]}" >> fresh
      timed "$build/sgfnum" "${names[@]}" >> rerun
      find . -maxdepth 1 -name '*.csv' -delete
      timed "$build/sgfnum" >> dir
    done
    f=$(median < floor)
    printf '20000 records in %s (%s), median (spread) of %d runs:\n' "$at" "$kind" "$runs"
    printf '  floor, fresh                 %7.3f s (%s)\n' "$f" "$(spread < floor)"
    for case in fresh rerun dir; do
      m=$(median < "$case")
      label=$(case $case in fresh) echo "sgfnum fresh, arguments";; rerun) echo "sgfnum rerun, unchanged";;
              dir) echo "sgfnum fresh, directory";; esac)
      printf '  %-28s %7.3f s (%s)  %.2fx the fresh floor; processor time %.2fx\n' "$label" "$m" \
        "$(spread < "$case")" "$(calc a/b "$m" "$f")" \
        "$(calc a/b "$(median 2 < "$case")" "$(median 2 < floor)")"
    done
    rm -f floor fresh rerun dir
  )
}

mkdir "$disk/corpus" "$work/corpus" "$work/big"
"$build/gencorpus" games "$disk/corpus" 20000
"$build/gencorpus" games "$work/corpus" 20000
"$build/gencorpus" tree "$work/big/tree.sgf" 64
sync

records "$disk/corpus"
records "$work/corpus"

: > "$work/bigfloor" ; : > "$work/bigsgfnum"
for _ in $(seq "$runs"); do
  timed "$build/floor" "$work/big/tree.sgf" >> "$work/bigfloor"
  timed "$build/sgfnum" "$work/big/tree.sgf" >> "$work/bigsgfnum"
done
bigfloor=$(median < "$work/bigfloor")
big=$(median < "$work/bigsgfnum")
bigfloorcpu=$(median 2 < "$work/bigfloor")
bigcpu=$(median 2 < "$work/bigsgfnum")
size=$(stat -c %s "$work/big/tree.sgf")
rss=$( { /usr/bin/time -f '%M' "$build/sgfnum" "$work/big/tree.sgf" >/dev/null || true; } 2>&1 | tail -n 1)

printf '%d-byte tree in %s, median of %d runs: floor %.3f s, sgfnum %.3f s (%.2fx); processor time floor %.3f s, sgfnum %.3f s (%.2fx)\n' \
  "$size" "$shmbase" "$runs" "$bigfloor" "$big" "$(calc a/b "$big" "$bigfloor")" \
  "$bigfloorcpu" "$bigcpu" "$(calc a/b "$bigcpu" "$bigfloorcpu")"
printf 'peak resident memory on the tree: %d KB = %.2fx the record (target: at most 2.5x the record + 8 MB)\n' \
  "$rss" "$(calc 'a*1024/b' "$rss" "$size")"

# GROWTH=0 stops here.
[ "${GROWTH:-1}" = 0 ] && exit 0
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
