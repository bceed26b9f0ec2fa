#!/bin/bash
# A Slurm job array that converts one collection with sgfnum-tree, one shard
# a task: task I of an array 0-(N-1) converts the records whose shard is I/N,
# with the cores Slurm gave it, and writes its own report.
#
#   sbatch --array=0-99 --cpus-per-task=16 sgfnum-array.sbatch [OPTION...] PATH...
#
# OPTIONs (--into DIR, --memory SIZE) pass to sgfnum-tree as they are; PATHs
# must be the same for every task, and one that begins with '-' goes after
# '--'. sgfnum-tree is found on the PATH the job was submitted with. Reports
# go to report-JOB-TASK.tsv in SGFNUM_REPORT_DIR (default: the folder sbatch
# ran in), each task's messages and summary to sgfnum-JOB_TASK.log in the
# folder sbatch ran in; join the reports with
#   head -n 1 report-JOB-0.tsv > report.tsv && tail -q -n +2 report-JOB-*.tsv >> report.tsv
# To run some shards again, give their count: SGFNUM_SHARDS=100 sbatch --array=37,52 ...
# With SGFNUM_PACK=DIR (a folder that exists), each task writes every game of
# its shard into DIR/shard-I-of-N.npz (sgfnum-tree --pack) instead of .csv
# files.
#SBATCH --job-name=sgfnum
#SBATCH --output=sgfnum-%A_%a.log
set -u

say() {
  printf 'sgfnum-array: %s\n' "$*" >&2
}

if [ -z "${SLURM_ARRAY_TASK_ID:-}" ] || [ -z "${SLURM_ARRAY_TASK_MAX:-}" ]; then
  say "run this as a job array: sbatch --array=0-(N-1) sgfnum-array.sbatch PATH..."
  exit 2
fi
if [ -n "${SGFNUM_SHARDS:-}" ]; then
  # Some shards of an earlier array, run again: the count is given.
  shards=$SGFNUM_SHARDS
  case $shards in
    '' | *[!0-9]*)
      say "SGFNUM_SHARDS must be a number, not '$shards'"
      exit 2
      ;;
  esac
else
  # The array itself is the set of shards: 0 to N-1, every one of them, so
  # that the tasks together cover the whole collection.
  shards=$((SLURM_ARRAY_TASK_MAX + 1))
  if [ "${SLURM_ARRAY_TASK_MIN:-0}" != 0 ] || [ "${SLURM_ARRAY_TASK_STEP:-1}" != 1 ] ||
    [ "${SLURM_ARRAY_TASK_COUNT:-$shards}" != "$shards" ]; then
    say "the array must be 0-$SLURM_ARRAY_TASK_MAX with every task in it" \
      "(or set SGFNUM_SHARDS to the number of shards)"
    exit 2
  fi
fi

reports=${SGFNUM_REPORT_DIR:-${SLURM_SUBMIT_DIR:-.}}
pack=()
if [ -n "${SGFNUM_PACK:-}" ]; then
  pack=(--pack "$SGFNUM_PACK/shard-$SLURM_ARRAY_TASK_ID-of-$shards.npz")
fi
exec sgfnum-tree -j "${SLURM_CPUS_PER_TASK:-1}" \
  --shard "$SLURM_ARRAY_TASK_ID/$shards" \
  --report "$reports/report-${SLURM_ARRAY_JOB_ID:-0}-$SLURM_ARRAY_TASK_ID.tsv" \
  "${pack[@]}" "$@"
