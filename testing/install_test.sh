#!/bin/sh
# cmake --install into a scratch prefix puts both programs, both man pages
# and the Slurm batch script in place, and the installed sgfnum-tree converts a tree with status 0.
#   install_test.sh CMAKE BUILD_DIR
set -eu
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$1" --install "$2" --prefix "$prefix" > /dev/null
fail() { echo "FAIL: $*"; exit 1; }
for program in sgfnum sgfnum-tree; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program missing or not executable"
  [ -f "$prefix/share/man/man1/$program.1" ] || fail "share/man/man1/$program.1 missing"
done
[ -x "$prefix/share/sgfnum/slurm/sgfnum-array.sbatch" ] || fail "share/sgfnum/slurm/sgfnum-array.sbatch missing"
mkdir -p "$prefix/games/2024"
printf '(;SZ[9];B[aa])' > "$prefix/games/2024/a.sgf"
status=0
(cd "$prefix" && env -i PATH=/usr/bin:/bin "$prefix/bin/sgfnum-tree" games > /dev/null 2>&1) || status=$?
[ "$status" -eq 0 ] || fail "installed sgfnum-tree gave status $status"
[ -f "$prefix/games/2024/a.csv" ] || fail "installed sgfnum-tree converted nothing"
echo "install: 1 passed, 0 failed"
