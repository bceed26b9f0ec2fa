#!/usr/bin/env bash
# sgfnum-tree against the I/O floor fanned out the same way, on the disk:
# 200,000 records in 200 folders converted fresh by `sgfnum-tree -j N`, and by
# `find ... -print0 | xargs -0 -n 500 -P N floor`, for N = 1, 2, 4, 8 and all
# processors, alternating, median and spread of RUNS runs each.
#   bench/treebench.sh [BUILD_DIR] [RUNS]   (RUNS defaults to 5)
# BUILD_DIR must hold sgfnum-tree, floor and gencorpus (configure with
# -DSGFNUM_BENCH=ON). The files go below BENCH_DIR (default /var/tmp, which
# must be on a disk, not tmpfs); FOLDERS and PER_FOLDER change the corpus.
set -euo pipefail
build=$(cd "${1:-build-bench}" && pwd)
runs=${2:-5}
folders=${FOLDERS:-200}
perfolder=${PER_FOLDER:-1000}
base=${BENCH_DIR:-/var/tmp}
for tool in sgfnum-tree floor gencorpus; do
  [ -x "$build/$tool" ] || { echo "missing $build/$tool (configure with -DSGFNUM_BENCH=ON)" >&2; exit 2; }
done
work=$(mktemp -d "$base/sgfnum-treebench.XXXXXX")
trap 'rm -rf "$work"' EXIT
fstype=$(findmnt -n -o FSTYPE -T "$work" 2>/dev/null || stat -f -c %T "$work")

for k in $(seq -w 1 "$folders"); do
  mkdir "$work/f$k"
  "$build/gencorpus" games "$work/f$k" "$perfolder"
done
records=$((folders * perfolder))

# Removes every output, then writes the dirty pages out, so that each timed
# run starts from the same state and pays for its own writes only.
fresh() {
  find "$work" \( -name '*.csv' -o -name '*.floor' \) -delete
  sync
}

# Takes a command; prints its wall time in seconds, output discarded.
timed() {
  local TIMEFORMAT='%3R' t
  t=$( { time "$@" >/dev/null 2>&1; } 2>&1 ) || true
  echo "$t"
}

floor() { find "$work" -name '*.sgf' -print0 | xargs -0 -n 500 -P "$1" "$build/floor"; }

# Takes numbers on standard input; prints the median, the lowest and the
# highest.
stats() {
  sort -g | awk '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.3f %.3f %.3f\n", m, v[1], v[NR] }'
}

all=$(nproc)
echo "$records records in $folders folders on $fstype ($base), fresh outputs, median (lowest-highest) of $runs runs"
printf '%-4s %-26s %-26s %-7s %-9s %-9s\n' N floor sgfnum-tree ratio "floor x" "tree x"
floor1="" tree1=""
for n in 1 2 4 8 "$all"; do
  : > "$work/floor.times"
  : > "$work/tree.times"
  for _ in $(seq "$runs"); do
    fresh
    timed floor "$n" >> "$work/floor.times"
    fresh
    timed "$build/sgfnum-tree" -j "$n" "$work" >> "$work/tree.times"
  done
  read -r fm flo fhi < <(stats < "$work/floor.times")
  read -r tm tlo thi < <(stats < "$work/tree.times")
  [ -n "$floor1" ] || { floor1=$fm; tree1=$tm; }
  printf '%-4s %7.3f s (%.3f-%.3f)   %7.3f s (%.3f-%.3f)   %5.2f   %6.2f    %6.2f\n' \
    "$n" "$fm" "$flo" "$fhi" "$tm" "$tlo" "$thi" \
    "$(awk -v a="$tm" -v b="$fm" 'BEGIN { print a / b }')" \
    "$(awk -v a="$floor1" -v b="$fm" 'BEGIN { print a / b }')" \
    "$(awk -v a="$tree1" -v b="$tm" 'BEGIN { print a / b }')"
done
