#!/usr/bin/env bash
# Whether a zip's or a 7z's members would be read faster shared among several
# readers than inflated on the one thread that reads the archive:
#   COUNT generated records (default 50,000) in a zip (bsdtar --format zip,
#     deflate), a 7z (7z a, solid) and a non-solid 7z (7z a -ms=off);
#   `sgfnum-tree -j N --into OUT` and `-j 1` over each, and with -j N over the
#     same records as files (what the archive's members cost past reading);
#   zip -j N again with TZ=UTC: libarchive turns each zip header's time into a
#     time_t through mktime, which without TZ looks at /etc/localtime each time;
#   the floor of one reading thread: `bsdtar -xO` of each to /dev/null;
#   splitreaders with 1, 2, 4 and 8 readers over each (reader k reads members
#     k, k + R, ... and skips the others, see bench/splitreaders.cpp), and with
#     one reader skipping every member: what walking the entries alone costs
#     each reader; the zip's also with TZ=UTC.
# Fresh outputs every time (OUT below OUT_DIR, default the work folder), each
# timed run after a sync, median and spread of RUNS runs, cases alternating.
#   bench/zipbench.sh [BUILD_DIR] [RUNS] [N] [COUNT]   (RUNS 5, N 8, COUNT 50000)
# BUILD_DIR must hold sgfnum-tree, gencorpus and splitreaders (configure with
# -DSGFNUM_BENCH=ON). The files go below BENCH_DIR (default /var/tmp).
set -euo pipefail
build=$(cd "${1:-build-bench}" && pwd)
runs=${2:-5}
jobs=${3:-8}
count=${4:-50000}
base=${BENCH_DIR:-/var/tmp}
for tool in sgfnum-tree gencorpus splitreaders; do
  [ -x "$build/$tool" ] || { echo "missing $build/$tool (configure with -DSGFNUM_BENCH=ON)" >&2; exit 2; }
done
for tool in bsdtar 7z; do
  command -v "$tool" > /dev/null || { echo "$tool is missing (libarchive-tools, p7zip-full)" >&2; exit 2; }
done
work=$(mktemp -d "$base/sgfnum-zipbench.XXXXXX")
outs=$(mktemp -d "${OUT_DIR:-$work}/sgfnum-zipbench-out.XXXXXX")
trap 'rm -rf "$work" "$outs"' EXIT
fstype=$( (findmnt -n -o FSTYPE -T "$outs" 2>/dev/null || stat -f -c %T "$outs") | head -n 1)
started="$(uptime)"

mkdir "$work/files"
"$build/gencorpus" games "$work/files" "$count"
bsdtar --format zip -cf "$work/games.zip" -C "$work/files" .
(
  cd "$work/files"
  7z a -bd -bso0 "$work/games.7z" . > /dev/null
  7z a -bd -bso0 -ms=off "$work/nonsolid.7z" . > /dev/null
)
archives=(games.zip games.7z nonsolid.7z)

# Takes a command; prints its wall time in seconds, output discarded, once
# the outputs of the run before are gone and written out.
timed() {
  rm -rf "${outs:?}/out"
  sync
  local TIMEFORMAT='%3R' t
  t=$( { time "$@" >/dev/null 2>&1; } 2>&1 ) || true
  echo "$t"
}

# Takes an archive, readers and "skip" or nothing; prints splitreaders' time.
shared() { "$build/splitreaders" "$work/$1" "$2" ${3:+"$3"} | cut -d ' ' -f 1; }

# Takes numbers on standard input; prints the median, the lowest and the
# highest.
stats() {
  sort -g | awk '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.3f %.3f %.3f\n", m, v[1], v[NR] }'
}

tree=("$build/sgfnum-tree" -q --into "$outs/out")
for _ in $(seq "$runs"); do
  timed "${tree[@]}" -j "$jobs" "$work/files" >> "$work/files.times"
  for a in "${archives[@]}"; do
    timed "${tree[@]}" -j "$jobs" "$work/$a" >> "$work/$a.treeN.times"
    timed "${tree[@]}" -j 1 "$work/$a" >> "$work/$a.tree1.times"
    timed bsdtar -xOf "$work/$a" >> "$work/$a.bsdtar.times"
    for r in 1 2 4 8; do shared "$a" "$r" >> "$work/$a.split$r.times"; done
    shared "$a" 1 skip >> "$work/$a.skip.times"
  done
  timed env TZ=UTC "${tree[@]}" -j "$jobs" "$work/games.zip" >> "$work/games.zip.treeNtz.times"
  for r in 1 2 4 8; do TZ=UTC shared games.zip "$r" >> "$work/games.zip.tzsplit$r.times"; done
  TZ=UTC shared games.zip 1 skip >> "$work/games.zip.tzskip.times"
done

echo "$count records, outputs on $fstype, -j $jobs, $(nproc) processors;"
echo "uptime before: $started"
echo "uptime after:  $(uptime)"
echo "fresh outputs, median (lowest-highest) of $runs runs"
line() {
  local m lo hi
  read -r m lo hi < <(stats < "$work/$2.times")
  printf '  %-56s %7.3f s (%.3f-%.3f)\n' "$1" "$m" "$lo" "$hi"
}
line "sgfnum-tree -j $jobs, the same records as files" files
for a in "${archives[@]}"; do
  echo "$a ($(du -k "$work/$a" | cut -f 1) KiB):"
  line "sgfnum-tree -j $jobs" "$a.treeN"
  line "sgfnum-tree -j 1" "$a.tree1"
  line "bsdtar -xO to /dev/null (one thread)" "$a.bsdtar"
  for r in 1 2 4 8; do line "splitreaders, $r reader(s), each 1/$r of the members" "$a.split$r"; done
  line "splitreaders, 1 reader skipping every member" "$a.skip"
done
echo "games.zip with TZ=UTC:"
line "sgfnum-tree -j $jobs" games.zip.treeNtz
for r in 1 2 4 8; do line "splitreaders, $r reader(s)" "games.zip.tzsplit$r"; done
line "splitreaders, 1 reader skipping every member" games.zip.tzskip
