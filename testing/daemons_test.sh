#!/usr/bin/env bash
# Support for tests, checked: runs GNU parallel through a private sshd and a
# job array through a private one-node Slurm, both from daemons.sh.
#
# Exit status: 0 when both work, 1 on a failure, 77 when the daemons cannot
# start here (a skip), unless SGFNUM_REQUIRE_DAEMONS=1 makes that a failure.
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)
# shellcheck source=daemons.sh source-path=SCRIPTDIR
. "$here/daemons.sh"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/daemons_test.XXXXXX") || exit 1
# Called by the EXIT trap.
# shellcheck disable=SC2317
cleanup() {
  stopsshd "$scratch/sshd"
  stopslurm "$scratch/slurm"
  rm -rf "$scratch"
}
trap cleanup EXIT
# So that the EXIT trap runs, and stops the daemons, on these signals too.
trap "exit 130" INT
trap "exit 143" TERM HUP
mkdir "$scratch/sshd" "$scratch/slurm" "$scratch/out"

passed=0
failed=0
skipped=0
pass() {
  echo "ok: $*"
  passed=$((passed + 1))
}
fail() {
  echo "FAILED: $*"
  failed=$((failed + 1))
}
skip() {
  if [ "${SGFNUM_REQUIRE_DAEMONS:-0}" = 1 ]; then
    fail "$* (SGFNUM_REQUIRE_DAEMONS=1 forbids skipping)"
  else
    echo "skipped: $*"
    skipped=$((skipped + 1))
  fi
}

# ---- GNU parallel through sshd
if ! command -v parallel >/dev/null 2>&1; then
  skip "GNU parallel is not installed"
elif ! startsshd "$scratch/sshd"; then
  skip "sshd cannot start here"
else
  started=$SECONDS
  got=$(parallel --will-cite --ssh "$SSHD_SSH" --sshlogin "$SSHD_LOGIN" echo ::: a b c 2>"$scratch/parallel.err")
  status=$?
  got=$(printf '%s\n' "$got" | sort | tr '\n' ' ')
  if [ "$status" -eq 0 ] && [ "$got" = "a b c " ]; then
    pass "parallel --sshlogin printed a b c in $((SECONDS - started))s"
  else
    fail "parallel --sshlogin: status $status, printed '$got'"
    sed 's/^/    /' "$scratch/parallel.err"
  fi
  if stopsshd "$scratch/sshd" && ! _daemons_alive "$SSHD_PID"; then
    pass "sshd stopped"
  else
    fail "sshd $SSHD_PID did not stop"
  fi
fi

# ---- a job array through Slurm
if ! command -v sbatch >/dev/null 2>&1; then
  skip "sbatch is not installed"
else
  started=$SECONDS
  if ! startslurm "$scratch/slurm"; then
    skip "Slurm cannot start here"
  else
    pass "Slurm up with node $SLURMTEST_NODE idle in $((SECONDS - started))s"
    cat >"$scratch/task.sh" <<'EOF'
#!/bin/sh
echo "task $SLURM_ARRAY_TASK_ID" >"$1/task$SLURM_ARRAY_TASK_ID.tmp" &&
  mv "$1/task$SLURM_ARRAY_TASK_ID.tmp" "$1/task$SLURM_ARRAY_TASK_ID"
EOF
    started=$SECONDS
    timeout 120 sbatch --quiet --wait --array=0-3 --time=2 \
      --output="$scratch/out/slurm-%A_%a.out" --chdir="$scratch" \
      "$scratch/task.sh" "$scratch/out"
    status=$?
    missing=
    for i in 0 1 2 3; do
      [ "$(cat "$scratch/out/task$i" 2>/dev/null)" = "task $i" ] || missing="$missing $i"
    done
    if [ "$status" -eq 0 ] && [ -z "$missing" ]; then
      pass "sbatch --wait --array=0-3 wrote the four files in $((SECONDS - started))s"
    else
      fail "sbatch --wait --array=0-3: status $status, tasks missing:${missing:- none}"
      tail -n 20 "$scratch/slurm/slurmctld.log" "$scratch/slurm/slurmd.log" | sed 's/^/    /'
    fi
    pids=$(cat "$scratch/slurm/slurmd.pid" "$scratch/slurm/slurmctld.pid" "$scratch/slurm/munged.pid")
    if stopslurm "$scratch/slurm"; then
      left=
      for pid in $pids; do
        if _daemons_alive "$pid"; then left="$left $pid"; fi
      done
      if [ -z "$left" ]; then
        pass "Slurm and munged stopped"
      else
        fail "still running after stopslurm:$left"
      fi
    else
      fail "stopslurm failed"
    fi
  fi
fi

echo "$passed passed, $failed failed, $skipped skipped"
if [ "$failed" -gt 0 ]; then
  exit 1
fi
if [ "$skipped" -gt 0 ]; then
  echo "daemons_test: some daemons cannot start here; skipping"
  exit 77
fi
exit 0
