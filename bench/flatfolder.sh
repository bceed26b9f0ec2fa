#!/usr/bin/env bash
# sgfnum-tree placing every output into one folder: RECORDS records (default
# 60,000) in one folder converted fresh by `sgfnum-tree -q -j N --into OUT`,
# beside the floor of placing as many small files into one folder with N
# threads (folderfloor), and with N threads of which at most 4 place at once
# (folderfloor's GATE), for N in JOBS (default 1 2 4 8 15). Prints the median
# wall, system and user seconds of RUNS runs (default 7) each; outputs are
# removed and `sync` writes the dirty pages out before every timed run.
#   bench/flatfolder.sh [BUILD_DIR] [RUNS]
# BUILD_DIR must hold sgfnum-tree, folderfloor and gencorpus (configure with
# -DSGFNUM_BENCH=ON). BEFORE_DIR, when set, names another build whose
# sgfnum-tree is timed in the same rounds, alternating. The files go below
# BENCH_DIR (default /var/tmp, which must be on a disk, not tmpfs).
set -euo pipefail
build=$(cd "${1:-build-bench}" && pwd)
runs=${2:-7}
records=${RECORDS:-60000}
jobs=${JOBS:-1 2 4 8 15}
base=${BENCH_DIR:-/var/tmp}
before=""
[ -z "${BEFORE_DIR:-}" ] || before=$(cd "$BEFORE_DIR" && pwd)
for tool in sgfnum-tree folderfloor gencorpus; do
  [ -x "$build/$tool" ] || { echo "missing $build/$tool (configure with -DSGFNUM_BENCH=ON)" >&2; exit 2; }
done
[ -z "$before" ] || [ -x "$before/sgfnum-tree" ] || { echo "missing $before/sgfnum-tree" >&2; exit 2; }
work=$(mktemp -d "$base/sgfnum-flatfolder.XXXXXX")
trap 'rm -rf "$work"' EXIT
fstype=$(findmnt -n -o FSTYPE -T "$work" 2>/dev/null || stat -f -c %T "$work")
mkdir "$work/games"
"$build/gencorpus" games "$work/games" "$records"

# Takes a file of "wall system user" lines; prints the median of each column.
medians() {
  local column
  for column in 1 2 3; do
    cut -d' ' -f"$column" "$1" | sort -g |
      awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "%8.2f", m }'
  done
}

# Takes a file to add a line to and a command; runs it on fresh outputs and
# adds its wall, system and user seconds.
timed() {
  local times=$1
  shift
  rm -rf "$work/out" "$work/floor"
  mkdir "$work/floor"
  sync
  /usr/bin/time -f '%e %S %U' -a -o "$times" "$@" > /dev/null 2>&1
}

echo "$records records in one folder on $fstype ($base), fresh outputs, median of $runs runs"
echo "load before: $(uptime)"
printf '%-4s %-26s %-26s %-26s' N "floor (wall sys user)" "floor, gate 4" "sgfnum-tree --into"
[ -z "$before" ] || printf ' %-26s' "before: sgfnum-tree"
echo
for n in $jobs; do
  : > "$work/floor.times"
  : > "$work/gated.times"
  : > "$work/tree.times"
  : > "$work/before.times"
  for round in $(seq "$runs"); do
    timed "$work/floor.times" "$build/folderfloor" "$work/floor" "$records" "$n"
    timed "$work/gated.times" "$build/folderfloor" "$work/floor" "$records" "$n" 4
    # The two builds alternate which goes first.
    if [ -n "$before" ] && [ $((round % 2)) -eq 0 ]; then
      timed "$work/before.times" "$before/sgfnum-tree" -q -j "$n" --into "$work/out" "$work/games"
    fi
    timed "$work/tree.times" "$build/sgfnum-tree" -q -j "$n" --into "$work/out" "$work/games"
    if [ -n "$before" ] && [ $((round % 2)) -eq 1 ]; then
      timed "$work/before.times" "$before/sgfnum-tree" -q -j "$n" --into "$work/out" "$work/games"
    fi
  done
  printf '%-4s %s   %s   %s' "$n" "$(medians "$work/floor.times")" \
    "$(medians "$work/gated.times")" "$(medians "$work/tree.times")"
  [ -z "$before" ] || printf '   %s' "$(medians "$work/before.times")"
  echo
done
echo "load after: $(uptime)"
