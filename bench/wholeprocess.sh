#!/usr/bin/env bash
# Whole-process benchmark: the converter against the I/O floor on the same
# files, in one run, alternating, median of several runs.
#   bench/wholeprocess.sh [BUILD_DIR] [RUNS]   (RUNS defaults to 11)
# BUILD_DIR must hold sgfnum, floor, atomicfloor, rerunfloor and gencorpus (configure
# with -DSGFNUM_BENCH=ON); BEFORE_DIR, when set, names another build whose
# sgfnum is timed in the same rounds, alternating with BUILD_DIR's. The
# 20,000 records are converted in two places: on the disk, below DISK_DIR
# (default /var/tmp), and in tmpfs, below SHM_DIR (default /dev/shm);
# SHM_DIR also holds the large records. In each place, every round times:
# the plain floor writing fresh outputs (create-or-truncate, none there
# yet), the atomic floor (an unnamed file linked to its name), the atomic
# floor again over the names in the order the folder lists them, then for
# each build sgfnum converting fresh with the names as arguments, sgfnum
# again over its own unchanged outputs, and the same two in directory mode;
# last, the rerun floor over the outputs left (the calls of a rerun in
# argument mode, nothing converted). Outputs are removed between the timed
# runs and every timed run starts after a sync, both outside the timing.
# Fresh runs are compared with the atomic floor, reruns with the plain
# floor's fresh run (the targets), and each also with its own floor: the
# atomic floor in listing order for directory mode, the rerun floor for
# reruns. GROWTH=0 skips the growth with size.
set -euo pipefail
build=$(cd "${1:-build-bench}" && pwd)
runs=${2:-11}
diskbase=${DISK_DIR:-/var/tmp}
shmbase=${SHM_DIR:-$( [ -d /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")}
before=""
if [ -n "${BEFORE_DIR:-}" ]; then
  before=$(cd "$BEFORE_DIR" && pwd)
  [ -x "$before/sgfnum" ] || { echo "missing $before/sgfnum" >&2; exit 2; }
fi
for tool in sgfnum floor atomicfloor rerunfloor gencorpus; do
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

# Takes a tool directory's sgfnum and the name of a case; times it fresh with
# the names as arguments, again over its own unchanged outputs, fresh in
# directory mode and again in directory mode, appending to CASE.fresh,
# CASE.rerun, CASE.dir and CASE.dirrerun.
timesgfnum() {
  local tool=$1 case=$2
  clean; sync; timed "$tool" "${names[@]}" >> "$case.fresh"
  sync; timed "$tool" "${names[@]}" >> "$case.rerun"
  clean; sync; timed "$tool" >> "$case.dir"
  sync; timed "$tool" >> "$case.dirrerun"
}

# Removes every output of the floors and of sgfnum in the current folder.
clean() { find . -maxdepth 1 \( -name '*.floor' -o -name '*.csv' \) -delete; }

# Takes a folder of records; converts them there, round after round, and
# prints the medians and spreads against both floors. Every timed run starts
# after a sync outside the timing, so that no run pays for the writeback of
# the one before; the runs of one round alternate the programs.
records() {
  local at=$1 kind
  kind=$(findmnt -n -o FSTYPE --target "$at" 2>/dev/null | head -n 1)
  [ -n "$kind" ] || kind=$(stat -f -c %T "$at")
  (
    cd "$at"
    names=(*.sgf)
    # The records in the order the folder lists them, which directory mode
    # keeps: on ext4 a hash order, which alone makes the floor slower.
    mapfile -t listed < <(find . -maxdepth 1 -name '*.sgf' -printf '%f\n')
    cases=(after)
    [ -n "$before" ] && cases+=(before)
    : > floor; : > atomic; : > listedatomic; : > rerunfloor
    for c in "${cases[@]}"; do : > "$c.fresh"; : > "$c.rerun"; : > "$c.dir"; : > "$c.dirrerun"; done
    for round in $(seq "$runs"); do
      clean; sync; timed "$build/floor" "${names[@]}" >> floor
      clean; sync; timed "$build/atomicfloor" "${names[@]}" >> atomic
      clean; sync; timed "$build/atomicfloor" "${listed[@]}" >> listedatomic
      if [ -n "$before" ] && [ $((round % 2)) = 0 ]; then
        timesgfnum "$before/sgfnum" before; timesgfnum "$build/sgfnum" after
      else
        timesgfnum "$build/sgfnum" after
        [ -n "$before" ] && timesgfnum "$before/sgfnum" before
      fi
      # The outputs of the last directory rerun are still there.
      sync; timed "$build/rerunfloor" "${names[@]}" >> rerunfloor
    done
    clean
    f=$(median < floor)
    a=$(median < atomic)
    la=$(median < listedatomic)
    rf=$(median < rerunfloor)
    # The rerun's target: half the plain floor on a disk, 0.85 in tmpfs.
    rerunmost=0.5
    [ "$kind" = tmpfs ] && rerunmost=0.85
    printf '20000 records in %s (%s), median (spread) of %d runs:\n' "$at" "$kind" "$runs"
    printf '  plain floor, fresh            %7.3f s (%s)\n' "$f" "$(spread < floor)"
    printf '  atomic floor, fresh           %7.3f s (%s)  %.2fx the plain floor\n' "$a" \
      "$(spread < atomic)" "$(calc a/b "$a" "$f")"
    printf '  atomic floor, listing order   %7.3f s (%s)  %.2fx the atomic floor\n' "$la" \
      "$(spread < listedatomic)" "$(calc a/b "$la" "$a")"
    printf '  rerun floor (reads only)      %7.3f s (%s)  %.2fx the plain floor\n' "$rf" \
      "$(spread < rerunfloor)" "$(calc a/b "$rf" "$f")"
    for c in "${cases[@]}"; do
      label=$build; [ "$c" = before ] && label=$before
      echo "  sgfnum of $label:"
      for run in fresh dir rerun dirrerun; do
        m=$(median < "$c.$run")
        case $run in
          fresh) what="fresh, arguments"; base=$a; basename="atomic floor"; most=1.15
            own=$a; ownname="atomic floor";;
          dir) what="fresh, directory"; base=$a; basename="atomic floor"; most=1.15
            own=$la; ownname="atomic floor in listing order";;
          rerun) what="rerun, arguments"; base=$f; basename="plain floor"; most=$rerunmost
            own=$rf; ownname="rerun floor";;
          dirrerun) what="rerun, directory"; base=$f; basename="plain floor"; most=$rerunmost
            own=$rf; ownname="rerun floor";;
        esac
        printf '    %-26s %7.3f s (%s)  %.2fx the %s (target <= %s), %.2fx the plain floor, %.2fx the %s; processor time %.2fx\n' \
          "$what" "$m" "$(spread < "$c.$run")" "$(calc a/b "$m" "$base")" "$basename" "$most" \
          "$(calc a/b "$m" "$f")" "$(calc a/b "$m" "$own")" "$ownname" \
          "$(calc a/b "$(median 2 < "$c.$run")" "$(median 2 < floor)")"
      done
    done
    rm -f floor atomic listedatomic rerunfloor ./*.fresh ./*.rerun ./*.dir ./*.dirrerun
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
