#!/usr/bin/env bash
# sgfnum-tree reading archives where they lie, against unpacking them:
#   one .tar.gz of 20,000 records: `sgfnum-tree -j N` over it, `bsdtar -x` of
#     it (one thread), and `sgfnum-tree -j N` over the same records as files;
#   eight .tar.gz of 2,500 records each: `sgfnum-tree -j N` over them, and
#     eight `bsdtar -x` at once, one for each;
#   the floor of the one .tar.gz: its members are placed only once its stream
#     has passed its checks, at its end, so no run over it can take less than
#     reading its members (`bsdtar -xO` to /dev/null) and then placing 20,000
#     outputs into one folder (folderfloor -j N, where the folder's lock, not
#     the threads, sets the pace).
# Fresh outputs every time, alternating, median and spread of RUNS runs.
#   bench/archivebench.sh [BUILD_DIR] [RUNS] [N]   (RUNS defaults to 7, N to 8)
# BUILD_DIR must hold sgfnum-tree and gencorpus (configure with
# -DSGFNUM_BENCH=ON). The files go below BENCH_DIR (default /var/tmp).
set -euo pipefail
build=$(cd "${1:-build-bench}" && pwd)
runs=${2:-7}
jobs=${3:-8}
base=${BENCH_DIR:-/var/tmp}
for tool in sgfnum-tree gencorpus folderfloor; do
  [ -x "$build/$tool" ] || { echo "missing $build/$tool (configure with -DSGFNUM_BENCH=ON)" >&2; exit 2; }
done
command -v bsdtar > /dev/null || { echo "bsdtar is missing (libarchive-tools)" >&2; exit 2; }
work=$(mktemp -d "$base/sgfnum-archivebench.XXXXXX")
trap 'rm -rf "$work"' EXIT
fstype=$(findmnt -n -o FSTYPE -T "$work" 2>/dev/null || stat -f -c %T "$work")

# The records: 20,000 as files, the same in one .tar.gz, and in eight of 2,500.
mkdir "$work/files" "$work/one" "$work/eight"
"$build/gencorpus" games "$work/files" 20000
bsdtar -czf "$work/one/games.tar.gz" -C "$work/files" .
(
  cd "$work/files"
  names=(*.sgf)
  for k in 0 1 2 3 4 5 6 7; do
    bsdtar -czf "$work/eight/part$k.tar.gz" "${names[@]:$((k * 2500)):2500}"
  done
)

# Removes every output and every file extracted, keeping the folders (as
# bench/treebench.sh does), then writes the dirty pages out, so that each
# timed run starts from the same state and pays for its own writes. COLD=1
# removes the folders too: every name is then created in a new folder, which
# costs all of them alike far more (see docs/performance.md); the files'
# outputs then go --into a new folder.
fresh() {
  find "$work" \( -name '*.csv' -o -name '*.floor' -o -path "$work/x/*.sgf" \) -delete
  if [ "${COLD:-0}" = 1 ]; then
    find "$work/files" -name '*.csv' -delete
    rm -rf "$work/one/games" "$work/eight"/part? "$work/x" "$work/filesout"
  fi
  mkdir -p "$work/x"/{0..7} "$work/links"
  sync
}

# Takes a command; prints its wall time in seconds, output discarded.
timed() {
  local TIMEFORMAT='%3R' t
  t=$( { time "$@" >/dev/null 2>&1; } 2>&1 ) || true
  echo "$t"
}

extractone() { bsdtar -xf "$work/one/games.tar.gz" -C "$work/x"; }
readmembers() { bsdtar -xOf "$work/one/games.tar.gz" > /dev/null; }
extracteight() {
  local k
  for k in 0 1 2 3 4 5 6 7; do bsdtar -xf "$work/eight/part$k.tar.gz" -C "$work/x/$k" & done
  wait
}

# Takes numbers on standard input; prints the median, the lowest and the
# highest.
stats() {
  sort -g | awk '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.3f %.3f %.3f\n", m, v[1], v[NR] }'
}

for case in tree1 bsdtar1 files tree8 bsdtar8 members links; do : > "$work/$case.times"; done
for _ in $(seq "$runs"); do
  fresh; timed "$build/sgfnum-tree" -j "$jobs" "$work/one" >> "$work/tree1.times"
  fresh; timed extractone >> "$work/bsdtar1.times"
  fresh; timed "$build/sgfnum-tree" -j "$jobs" ${COLD:+--into "$work/filesout"} "$work/files" >> "$work/files.times"
  fresh; timed "$build/sgfnum-tree" -j "$jobs" "$work/eight" >> "$work/tree8.times"
  fresh; timed extracteight >> "$work/bsdtar8.times"
  fresh; timed readmembers >> "$work/members.times"
  fresh; timed "$build/folderfloor" "$work/links" 20000 "$jobs" >> "$work/links.times"
done

echo "archives on $fstype ${COLD:+(COLD: new folders) } ($base), -j $jobs, $(nproc) processors, load $(cut -d ' ' -f 1-3 /proc/loadavg) at the end;"
echo "fresh outputs, median (lowest-highest) of $runs runs"
line() {
  local m lo hi
  read -r m lo hi < <(stats < "$work/$2.times")
  printf '  %-52s %7.3f s (%.3f-%.3f)\n' "$1" "$m" "$lo" "$hi"
}
line "sgfnum-tree -j $jobs, one .tar.gz of 20,000" tree1
line "bsdtar -x of it (one thread)" bsdtar1
line "sgfnum-tree -j $jobs, the same 20,000 as files" files
line "sgfnum-tree -j $jobs, eight .tar.gz of 2,500" tree8
line "eight bsdtar -x at once" bsdtar8
line "bsdtar -xO of the one .tar.gz to /dev/null" members
line "folderfloor: 20,000 outputs into one folder, -j $jobs" links
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
median() { stats < "$work/$1.times" | cut -d ' ' -f 1; }
tree1=$(median tree1) bsdtar1=$(median bsdtar1) files=$(median files)
tree8=$(median tree8) bsdtar8=$(median bsdtar8)
floor=$(awk -v a="$(median members)" -v b="$(median links)" 'BEGIN { print a + b }')
echo "  one archive:    $(ratio "$tree1" "$bsdtar1")x bsdtar -x (target <= 0.5), $(ratio "$tree1" "$files")x the files (target <= 1.3)"
echo "                  its floor, reading then placing, $(ratio "$floor" "$files")x the files"
echo "  eight archives: $(ratio "$tree8" "$bsdtar8")x eight bsdtar -x (target <= 1.3)"
