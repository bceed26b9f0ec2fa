#!/bin/bash
# A Slurm job array that converts one collection with sgfnum-tree, one shard
# a task: task I of an array 0-(N-1) converts the records whose shard is I/N,
# with the cores Slurm gave it, and writes its own report.
#
#   sbatch --array=0-99 --cpus-per-task=16 sgfnum-array.sbatch [OPTION...] PATH...
#
# OPTIONs (--into DIR, --memory SIZE) pass to sgfnum-tree as they are; PATHs
# must be the same for every task. Reports go to report-JOB-TASK.tsv in
# SGFNUM_REPORT_DIR (default: the folder sbatch ran in); join them with
#   head -n 1 report-JOB-0.tsv > report.tsv && tail -q -n +2 report-JOB-*.tsv >> report.tsv
#SBATCH --job-name=sgfnum
#SBATCH --output=sgfnum-%A_%a.log
set -u

if [ -z "${SLURM_ARRAY_TASK_ID:-}" ] || [ -z "${SLURM_ARRAY_TASK_MAX:-}" ]; then
  echo "sgfnum-array: run this as a job array: sbatch --array=0-(N-1) $0 PATH..." >&2
  exit 2
fi
if [ "${SLURM_ARRAY_TASK_MIN:-0}" != 0 ]; then
  echo "sgfnum-array: the array must start at 0 (--array=0-$SLURM_ARRAY_TASK_MAX)" >&2
  exit 2
fi

shards=$((SLURM_ARRAY_TASK_MAX + 1))
reports=${SGFNUM_REPORT_DIR:-${SLURM_SUBMIT_DIR:-.}}
exec sgfnum-tree -j "${SLURM_CPUS_PER_TASK:-1}" \
  --shard "$SLURM_ARRAY_TASK_ID/$shards" \
  --report "$reports/report-${SLURM_ARRAY_JOB_ID:-0}-$SLURM_ARRAY_TASK_ID.tsv" \
  "$@"
