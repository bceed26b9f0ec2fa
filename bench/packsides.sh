#!/usr/bin/env bash
# sgfnum-tree --pack of one build against another, side by side: 100,000
# typical records (gencorpus games) in 200 folders of 500, packed by
# `sgfnum-tree -j N --pack FILE DIR` with each build, alternating, `sync`
# between runs, at -j 8 and -j 1; prints the medians (lowest-highest) and the
# new build's time over the old one's, with the machine's load. CORPUS=legal
# takes games of 250 moves that are legal to the end instead (gencorpus
# legal), whose replays are whole; every folder holds games of its own
# (REPEATED=1: the same 500 in each). Beside them, at -j 8, eight readers of
# the same records (`find DIR -name '*.sgf' -print0 | xargs -0 -P 8 -n 2500
# cat > /dev/null`), the floor, and each build's time over it.
#   bench/packsides.sh OLD_BUILD_DIR NEW_BUILD_DIR [RUNS]   (RUNS defaults to 7)
# Both must hold sgfnum-tree; NEW_BUILD_DIR gencorpus too (configure with
# -DSGFNUM_BENCH=ON). The files go below BENCH_DIR (default /var/tmp).
set -euo pipefail
old=$(cd "$1" && pwd)
new=$(cd "$2" && pwd)
runs=${3:-7}
base=${BENCH_DIR:-/var/tmp}
for tool in "$old/sgfnum-tree" "$new/sgfnum-tree" "$new/gencorpus"; do
  [ -x "$tool" ] || { echo "missing $tool (configure with -DSGFNUM_BENCH=ON)" >&2; exit 2; }
done
work=$(mktemp -d "$base/sgfnum-packsides.XXXXXX")
trap 'rm -rf "$work"' EXIT
load() { cut -d ' ' -f 1-3 /proc/loadavg; }
loadbefore=$(load)

mkdir "$work/c"
for k in $(seq -w 1 200); do
  mkdir "$work/c/f$k"
  # Each folder its own games, unless REPEATED=1: then every folder holds
  # the same 500, and all but 500 of the records are duplicates.
  first=$(( (10#$k - 1) * 500 ))
  [ "${REPEATED:-0}" = 1 ] && first=0
  "$new/gencorpus" "${CORPUS:-games}" "$work/c/f$k" 500 "$first"
done
# Once, so that every timed run finds the records in the page cache.
find "$work/c" -name '*.sgf' -print0 | xargs -0 cat > /dev/null

# Takes a command; prints its wall time in seconds.
timed() {
  local TIMEFORMAT='%3R' t
  t=$( { time "$@" > /dev/null 2>&1; } 2>&1 )
  echo "$t"
}

# Takes numbers on standard input; prints the median, the lowest and the
# highest.
stats() {
  sort -g | awk '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.3f %.3f %.3f\n", m, v[1], v[NR] }'
}

readers() { find "$work/c" -name '*.sgf' -print0 | xargs -0 -P 8 -n 2500 cat > /dev/null; }
: > "$work/floor"
for jobs in 8 1; do
  : > "$work/old$jobs"
  : > "$work/new$jobs"
  for _ in $(seq "$runs"); do
    if [ "$jobs" = 8 ]; then
      sync
      timed readers >> "$work/floor"
    fi
    for side in old new; do
      rm -f "$work/p.npz"
      sync
      build=$old
      [ "$side" = new ] && build=$new
      timed "$build/sgfnum-tree" -j "$jobs" --pack "$work/p.npz" "$work/c" >> "$work/$side$jobs"
    done
  done
done

echo "sgfnum-tree --pack of 100,000 records (gencorpus ${CORPUS:-games}) in 200 folders, $(nproc) processors,"
echo "load $loadbefore before and $(load) after; median (lowest-highest) of $runs runs"
read -r fm flo fhi < <(stats < "$work/floor")
printf '  eight readers (xargs -P 8 cat): %.3f s (%.3f-%.3f)\n' "$fm" "$flo" "$fhi"
for jobs in 8 1; do
  read -r om olo ohi < <(stats < "$work/old$jobs")
  read -r nm nlo nhi < <(stats < "$work/new$jobs")
  printf '  -j %s: old %.3f s (%.3f-%.3f), new %.3f s (%.3f-%.3f), new/old %.2f\n' \
    "$jobs" "$om" "$olo" "$ohi" "$nm" "$nlo" "$nhi" "$(awk -v a="$nm" -v b="$om" 'BEGIN { print a / b }')"
done
read -r om _ _ < <(stats < "$work/old8")
read -r nm _ _ < <(stats < "$work/new8")
printf '  -j 8 over the readers: old %.2f, new %.2f (target <= 1.0)\n' \
  "$(awk -v a="$om" -v b="$fm" 'BEGIN { print a / b }')" "$(awk -v a="$nm" -v b="$fm" 'BEGIN { print a / b }')"
