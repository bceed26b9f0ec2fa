#!/usr/bin/env bash
# The Slurm recipe, run for real: a private one-node Slurm (testing/daemons.sh)
# runs the shipped batch script as an array of 4 tasks, one shard each, over
# a tree of awkward names holding records of every outcome a clean run gives
# (converted and the three refusals). Every output must equal converting that
# record alone with sgfnum; the reports, joined as the recipe joins them, must
# list every record exactly once with its outcome; every task must end with
# status 0, its log holding only the refusals and its shard's summary.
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

# shellcheck source=../testing/daemons.sh
. "$source/testing/daemons.sh"
command -v sbatch > /dev/null || skipwithout "sbatch is not installed"

work=$(mktemp -d)
trap 'stopslurm "$work/slurm"; rm -rf "$work"' EXIT
# So that the EXIT trap runs, and stops the daemons, on these signals too.
trap "exit 130" INT
trap "exit 143" TERM HUP
mkdir "$work/slurm" "$work/sub" "$work/ref"
startslurm "$work/slurm" || skipwithout "Slurm cannot start here"

letters=abcdefghijklmnopqrs
# Takes a path as the report shows it: newlines written \n.
escaped() { printf '%s' "${1//$'\n'/\\n}"; }

# Takes a folder; makes the collection in it, below "-col lection", and the
# record "lone 'rec'!.sgf" beside it. With a second argument, also writes the
# report line each record must get into that file.
makecollection() {
  local root=$1 expected=${2:-/dev/null} n=0 folder name k a b word
  local col="-col lection"
  for folder in "spring open" "it's \"quoted\"" $'new\nline' "-dash" "!" "deep/a/b" "x.sgf"; do
    mkdir -p "$root/$col/$folder"
    for k in $(seq 0 8); do
      n=$((n + 1))
      a=${letters:$((k % 19)):1}
      b=${letters:$((n % 19)):1}
      case $k in
        0) name="-lead $n.sgf" ;;
        1) name="bang! $n.SGF" ;;
        2) name=$'nl\n'"$n.sgf" ;;
        *) name="g $k.sgf" ;;
      esac
      case $((n % 6)) in
        0)
          printf '(;SZ[7];B[%s%s])' "$a" "$b" > "$root/$col/$folder/$name"
          word=boardsize
          ;;
        1)
          printf '(;SZ[19]C[talk %s])' "$n" > "$root/$col/$folder/$name"
          word=firstmove
          ;;
        2)
          printf '(;SZ[19];B[%s%s];B[%s%s])' "$a" "$b" "$b" "$a" > "$root/$col/$folder/$name"
          word=movelist
          ;;
        *)
          printf '(;GM[1]SZ[19]C[game %s];B[%s%s](;W[%s%s];B[])(;W[aa]))' \
            "$n" "$a" "$b" "$b" "$a" > "$root/$col/$folder/$name"
          word=converted
          ;;
      esac
      printf '%s\t%s\t\n' "$(escaped "$col/$folder/$name")" "$word" >> "$expected"
    done
  done
  ln -s "spring open/g 3.sgf" "$root/$col/link.sgf"
  printf '%s\t%s\t\n' "$col/link.sgf" converted >> "$expected"
  printf 'not a record' > "$root/$col/notes.txt"
  printf '(;SZ[9];B[cc];W[gg])' > "$root/lone 'rec'!.sgf"
  printf '%s\t%s\t\n' "lone 'rec'!.sgf" converted >> "$expected"
}

makecollection "$work/sub" "$work/expected"
makecollection "$work/ref"
records=$(wc -l < "$work/expected")

# The reference: each record converted alone by sgfnum, in its own folder
# (sgfnum's status is 1 when it converted, 0 when it refused).
while IFS= read -r -d '' f; do
  (cd "$(dirname "$f")" && "$sgfnum" "./$(basename "$f")" > /dev/null 2>&1) || [ $? -eq 1 ] ||
    fail "sgfnum on $f"
done < <(find "$work/ref" -xtype f -iname '*.sgf' -print0)

# The recipe: the shipped script as an array of 4, with the cores each task
# gets, submitted from the folder where the reports and logs go.
PATH=$(dirname "$tree"):$PATH
export PATH
status=0
job=$(cd "$work/sub" && timeout 300 sbatch --parsable --wait --array=0-3 --cpus-per-task=2 \
  --time=5 "$script" -- "-col lection" "lone 'rec'!.sgf" 2> "$work/sbatch.err") || status=$?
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
    "shard $i/4: "*" records: "*", 0 unreadable, 0 not written; "*) ;;
    *) fail "task $i's log does not end with its summary: $(cat "$log")" ;;
  esac
  if head -n -1 "$log" | grep -v -E ': (boardsize not supported|could not determine who makes the first move|error while parsing the file)$' > "$work/other"; then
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
[ "$(head -n 1 "$work/sub/report.tsv")" = $'path\toutcome\tdetail' ] || fail "the header is wrong"
tail -n +2 "$work/sub/report.tsv" | sort > "$work/got"
sort "$work/expected" > "$work/want"
diff "$work/want" "$work/got" > "$work/reportdiff" ||
  fail "the joined reports differ from one line per record: $(head -n 10 "$work/reportdiff")"

diff -r --no-dereference "$work/ref/-col lection" "$work/sub/-col lection" > "$work/diff" 2>&1 ||
  fail "outputs differ from sgfnum alone: $(head -n 5 "$work/diff")"
cmp "$work/ref/lone 'rec'!.csv" "$work/sub/lone 'rec'!.csv" ||
  fail "the record given by itself differs from sgfnum alone"
echo "sgfnum-tree as a Slurm job array of 4 shards: 1 passed, 0 failed ($records records)"
