#!/usr/bin/env bash
# The Slurm recipe, run for real: a private one-node Slurm (testing/daemons.sh)
# runs the shipped batch script as an array of 4 tasks, one shard each, over
# the awkward collection (testing/awkward.sh), which holds records of every
# outcome a clean run gives (converted and the three refusals). Every output
# must equal converting that record alone with sgfnum; the reports, joined as
# the recipe joins them, must list every record exactly once with its outcome;
# every task must end with status 0, its log holding only the refusals and its
# shard's summary. Then the same array with SGFNUM_PACK=DIR: the four packs
# DIR/shard-I-of-4.npz must hold together exactly the games of one
# sgfnum-tree --pack over the same PATHs, each once (testing/packgames.py,
# through Debian's python3).
# Skipped (status 77) where Slurm cannot run, unless SGFNUM_REQUIRE_DAEMONS=1.
#   slurm_test.sh SGFNUM SGFNUM_TREE SOURCE_DIR
set -euo pipefail
sgfnum=$(realpath "$1")
tree=$(realpath "$2")
source=$(realpath "$3")
script=$source/contrib/slurm/sgfnum-array.sbatch
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# shellcheck source=testing/daemons.sh source-path=SCRIPTDIR/..
. "$source/testing/daemons.sh"
command -v sbatch > /dev/null || skipwithout "sbatch is not installed"

work=$(mktemp -d)
trap 'stopslurm "$work/slurm"; rm -rf "$work"' EXIT
# So that the EXIT trap runs, and stops the daemons, on these signals too.
trap "exit 130" INT
trap "exit 143" TERM HUP
mkdir "$work/slurm" "$work/sub" "$work/ref"
startslurm "$work/slurm" || skipwithout "Slurm cannot start here"

# The awkward collection (testing/awkward.sh) below "-col lection", and the
# record "lone 'rec'!.sgf" beside it, given by itself; expected holds the
# report line each record must get, its path and output below the folder the
# tasks run in. The reference: the same, each record converted alone by
# sgfnum.
col="-col lection"
lone="lone 'rec'!.sgf"
awkward=$source/testing/awkward.sh
bash "$awkward" make "$work/sub/$col" "$work/outside" |
  awk -F '\t' -v OFS='\t' -v under="$col/" '{ $1 = under $1; if ($4 != "") $4 = under $4; print }' > "$work/expected"
bash "$awkward" make "$work/ref/$col" "$work/outside" > /dev/null
for root in "$work/sub" "$work/ref"; do printf '(;SZ[9];B[cc];W[gg])' > "$root/$lone"; done
printf '%s\t%s\t\t%s\n' "$lone" converted "${lone%.sgf}.csv" >> "$work/expected"
records=$(wc -l < "$work/expected")
bash "$awkward" alone "$sgfnum" "$work/ref"

# The recipe: the shipped script as an array of 4, with the cores each task
# gets, submitted from the folder where the reports and logs go.
PATH=$(dirname "$tree"):$PATH
export PATH
status=0
job=$(cd "$work/sub" && timeout 300 sbatch --parsable --wait --array=0-3 --cpus-per-task=2 \
  --time=5 "$script" -- "$col" "$lone" 2> "$work/sbatch.err") || status=$?
job=${job%%;*}
if [ "$status" -ne 0 ]; then
  for log in "$work/sub"/sgfnum-*.log; do
    [ -f "$log" ] && sed "s|^|$(basename "$log"): |" "$log" >&2
  done
  tail -n 20 "$work/slurm/slurmctld.log" "$work/slurm/slurmd.log" >&2 || true
  fail "sbatch --wait gave status $status: $(cat "$work/sbatch.err")"
fi
[ -n "$job" ] || fail "sbatch --parsable printed no job id"

# Each task: its report, and a log of only refusals and its shard's summary.
summed=0
for i in 0 1 2 3; do
  report=$work/sub/report-$job-$i.tsv
  log=$work/sub/sgfnum-${job}_$i.log
  [ -f "$report" ] || fail "task $i wrote no report"
  [ -f "$log" ] || fail "task $i wrote no log"
  summary=$(tail -n 1 "$log")
  case $summary in
    "shard $i/4: "*" records: "*", 0 unreadable, 0 unwritten; "*) ;;
    *) fail "task $i's log does not end with its summary: $(cat "$log")" ;;
  esac
  if head -n -1 "$log" | grep -v -E '^sgfnum-tree: .*: (boardsize not supported|could not determine who makes the first move|error while parsing the file)$' > "$work/other"; then
    fail "task $i's log says more than refusals: $(cat "$work/other")"
  fi
  count=${summary#"shard $i/4: "}
  count=${count%% record*}
  [ "$count" -gt 0 ] || fail "task $i converted no record: the shards did not split the tree"
  [ "$count" -eq $(($(wc -l < "$report") - 1)) ] || fail "task $i's summary and report disagree"
  summed=$((summed + count))
done
[ "$summed" -eq "$records" ] || fail "the tasks examined $summed records of $records"

# The reports joined as the recipe joins them.
(cd "$work/sub" && head -n 1 "report-$job-0.tsv" > report.tsv &&
  tail -q -n +2 "report-$job"-*.tsv >> report.tsv)
[ "$(head -n 1 "$work/sub/report.tsv")" = $'path\toutcome\tdetail\toutput' ] || fail "the header is wrong"
tail -n +2 "$work/sub/report.tsv" | sort > "$work/got"
sort "$work/expected" > "$work/want"
diff "$work/want" "$work/got" > "$work/reportdiff" ||
  fail "the joined reports differ from one line per record: $(head -n 10 "$work/reportdiff")"

# diff cannot compare the FIFOs, and says so.
diff -r --no-dereference "$work/ref/$col" "$work/sub/$col" > "$work/diff" 2>&1 || true
grep -v 'fifo.sgf' "$work/diff" > "$work/realdiff" || true
[ ! -s "$work/realdiff" ] || fail "outputs differ from sgfnum alone: $(head -n 5 "$work/realdiff")"
cmp "$work/ref/lone 'rec'!.csv" "$work/sub/lone 'rec'!.csv" ||
  fail "the record given by itself differs from sgfnum alone"
# The same array writing packs, and one pack of the whole for comparison.
mkdir "$work/packs"
status=0
(cd "$work/sub" && SGFNUM_PACK=$work/packs timeout 300 sbatch --parsable --wait --array=0-3 \
  --cpus-per-task=2 --time=5 "$script" -- "$col" "$lone" > /dev/null 2> "$work/sbatch.err") ||
  status=$?
[ "$status" -eq 0 ] || fail "sbatch --wait with SGFNUM_PACK gave status $status: $(cat "$work/sbatch.err")"
(cd "$work/sub" && sgfnum-tree --pack "$work/whole.npz" -- "$col" "$lone" 2> /dev/null) ||
  fail "sgfnum-tree --pack over the whole tree failed"
counts=$(/usr/bin/python3 "$source/testing/packgames.py" "$work/whole.npz" \
  "$work/packs"/shard-{0,1,2,3}-of-4.npz) || fail "the shards' packs differ from the whole: $counts"
read -r -a count <<< "$counts"
[ "${count[0]}" -eq "$records" ] || fail "the whole pack holds ${count[0]} games of $records"
[ "$(find "$work/packs" -mindepth 1 | wc -l)" -eq 4 ] || fail "more than the four packs in DIR"

echo "sgfnum-tree as a Slurm job array of 4 shards: 2 passed, 0 failed ($records records)"
