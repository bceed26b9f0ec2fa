#!/bin/sh
# cmake --install into a scratch prefix puts the program, the tree script and
# the man page in place, and the installed script finds the installed program.
#   install_test.sh CMAKE BUILD_DIR
set -eu
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$1" --install "$2" --prefix "$prefix" > /dev/null
fail() { echo "FAIL: $*"; exit 1; }
[ -x "$prefix/bin/sgfnum" ] || fail "bin/sgfnum missing or not executable"
[ -x "$prefix/bin/sgfnum-tree" ] || fail "bin/sgfnum-tree missing or not executable"
[ -f "$prefix/share/man/man1/sgfnum.1" ] || fail "share/man/man1/sgfnum.1 missing"
mkdir "$prefix/games"
printf '(;SZ[9];B[aa])' > "$prefix/games/a.sgf"
status=0
(cd "$prefix/games" && env -u SGFNUM PATH=/usr/bin:/bin "$prefix/bin/sgfnum-tree" > /dev/null) || status=$?
[ "$status" -eq 1 ] || fail "installed sgfnum-tree gave status $status"
[ -f "$prefix/games/a.csv" ] || fail "installed sgfnum-tree converted nothing"
echo "install: 1 passed, 0 failed"
