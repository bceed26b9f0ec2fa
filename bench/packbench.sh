#!/usr/bin/env bash
# sgfnum-tree --pack against reading the same records with eight readers:
# 20,000 typical records (gencorpus games) in 20 folders of 1,000, packed by
# `sgfnum-tree -j 8 --pack FILE DIR` and read by
# `find DIR -name '*.sgf' -print0 | xargs -0 -P 8 -n 2500 cat > /dev/null`,
# alternating, RUNS runs each; prints the medians (lowest-highest), their
# ratio, the peak resident memory of sgfnum-tree (/usr/bin/time's maximum
# resident set) against 64 MB plus twice the pack's size, and the pack's
# bytes per game, with the machine's load before and after.
#   bench/packbench.sh [BUILD_DIR] [RUNS]   (RUNS defaults to 9)
# BUILD_DIR must hold sgfnum-tree and gencorpus (configure with
# -DSGFNUM_BENCH=ON). The files go below BENCH_DIR (default /var/tmp); the
# pack is written beside the records' folder.
set -euo pipefail
build=$(cd "${1:-build-bench}" && pwd)
runs=${2:-9}
base=${BENCH_DIR:-/var/tmp}
folders=20
perfolder=1000
for tool in sgfnum-tree gencorpus; do
  [ -x "$build/$tool" ] || { echo "missing $build/$tool (configure with -DSGFNUM_BENCH=ON)" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time (Debian: time)" >&2; exit 2; }
work=$(mktemp -d "$base/sgfnum-packbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
fstype=$(findmnt -n -o FSTYPE -T "$work" 2>/dev/null || stat -f -c %T "$work")
load() { cut -d ' ' -f 1-3 /proc/loadavg; }
loadbefore=$(load)

mkdir "$work/c"
for k in $(seq -w 1 "$folders"); do
  mkdir "$work/c/f$k"
  "$build/gencorpus" games "$work/c/f$k" "$perfolder"
done
records=$((folders * perfolder))
recordbytes=$(find "$work/c" -name '*.sgf' -printf '%s\n' | awk '{ s += $1 } END { print s }')
# Once, so that every timed run finds the records in the page cache.
find "$work/c" -name '*.sgf' -print0 | xargs -0 cat > /dev/null

readers() { find "$work/c" -name '*.sgf' -print0 | xargs -0 -P 8 -n 2500 cat > /dev/null; }

: > "$work/read.times"
: > "$work/pack.times"
: > "$work/pack.peaks"
for _ in $(seq "$runs"); do
  TIMEFORMAT='%3R'
  { time readers; } 2>> "$work/read.times"
  rm -f "$work/p.npz"
  { time /usr/bin/time -f '%M' -o "$work/pack.peak" \
    "$build/sgfnum-tree" -j 8 --pack "$work/p.npz" "$work/c" 2> /dev/null; } 2>> "$work/pack.times"
  cat "$work/pack.peak" >> "$work/pack.peaks"
done
loadafter=$(load)

# Takes numbers on standard input; prints the median, the lowest and the
# highest.
stats() {
  sort -g | awk '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.3f %.3f %.3f\n", m, v[1], v[NR] }'
}
read -r rm rlo rhi < <(stats < "$work/read.times")
read -r pm plo phi < <(stats < "$work/pack.times")
read -r km klo khi < <(stats < "$work/pack.peaks")
packbytes=$(stat -c %s "$work/p.npz")
games=$(/usr/bin/python3 -c 'import numpy, sys; print(len(numpy.load(sys.argv[1])["size"]))' "$work/p.npz" 2> /dev/null || echo "$records")
pathbytes=$(/usr/bin/python3 -c 'import numpy, sys; print(len(numpy.load(sys.argv[1])["path"]))' "$work/p.npz" 2> /dev/null || echo 0)
moves=$(/usr/bin/python3 -c 'import numpy, sys; print(len(numpy.load(sys.argv[1])["moves"]))' "$work/p.npz" 2> /dev/null || echo 0)

echo "$records records ($recordbytes bytes) in $folders folders on $fstype ($base), in the page cache; median (lowest-highest) of $runs runs"
echo "load average before: $loadbefore; after: $loadafter; $(nproc) processors"
printf 'eight readers (xargs -P 8 cat)  %7.3f s (%.3f-%.3f)\n' "$rm" "$rlo" "$rhi"
printf 'sgfnum-tree -j 8 --pack         %7.3f s (%.3f-%.3f)\n' "$pm" "$plo" "$phi"
awk -v p="$pm" -v r="$rm" 'BEGIN { printf "ratio                           %7.2f (target <= 1.5)\n", p / r }'
awk -v k="$km" -v lo="$klo" -v hi="$khi" -v b="$packbytes" 'BEGIN {
  printf "peak resident                   %d KB (%d-%d); target 64 MB + 2 x pack = %d KB\n", k, lo, hi, 65536 + 2 * b / 1024 }'
awk -v b="$packbytes" -v g="$games" -v p="$pathbytes" -v m="$moves" 'BEGIN {
  printf "pack                            %d bytes, %d games, %d moves: %.1f bytes a game (%.1f without the paths, %.1f moves a game)\n", b, g, m, b / g, (b - p) / g, m / g }'
