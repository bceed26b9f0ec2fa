#!/usr/bin/env bash
# The README's multi-machine recipe, run for real: GNU parallel over ssh to a
# private sshd on 127.0.0.1, one sgfnum-tree job per entry directly below the
# root of the awkward collection (testing/awkward.sh). Every output must equal
# converting that record alone with sgfnum, and the command must succeed.
# Skipped (status 77) where no sshd can run, unless SGFNUM_REQUIRE_DAEMONS=1.
#   parallel_test.sh SGFNUM SGFNUM_TREE SOURCE_DIR
set -euo pipefail
sgfnum=$(realpath "$1")
tree=$(realpath "$2")
source=$(realpath "$3")
fail() { echo "FAIL: $*" >&2; exit 1; }

# shellcheck source=testing/daemons.sh source-path=SCRIPTDIR/..
. "$source/testing/daemons.sh"
command -v parallel > /dev/null || skipwithout "GNU parallel is not installed"

work=$(mktemp -d)
trap 'stopsshd "$work/sshd"; rm -rf "$work"' EXIT
mkdir "$work/sshd"
startsshd "$work/sshd" || skipwithout "no sshd can run here"

# The collection twice (testing/awkward.sh), once to run the recipe over and
# once for the reference: each record converted alone by sgfnum.
awkward=$source/testing/awkward.sh
bash "$awkward" make "$work/games" "$work/outside" > "$work/expected"
bash "$awkward" make "$work/ref" "$work/outside" > /dev/null
bash "$awkward" alone "$sgfnum" "$work/ref"
count=$(wc -l < "$work/expected")
converted=$(grep -c $'\tconverted\t' "$work/expected")
[ "$count" -ge 90 ] || fail "only $count records in the collection"

# The recipe, with the private sshd's client options and login.
status=0
find "$work/games" -mindepth 1 -maxdepth 1 \( -type d -o -xtype f \( -iname '*.sgf' -o -iname '*.sgfs' \) \) -print0 |
  parallel -0 -j1 --will-cite --ssh "$SSHD_SSH" --sshlogin "$SSHD_LOGIN" "$tree" {} \
    > "$work/out" 2> "$work/err" || status=$?
[ "$status" -eq 0 ] || fail "parallel gave status $status: $(cat "$work/err")"
grep -q 'records: ' "$work/err" || fail "no summary came back over ssh: $(cat "$work/err")"
grep -q '^sgfnum-tree: .*refused.sgf: boardsize not supported$' "$work/err" || fail "the refusal was not reported"

diff -r --no-dereference "$work/ref" "$work/games" > "$work/diff" 2>&1 || true
grep -v 'fifo.sgf' "$work/diff" > "$work/realdiff" || true
[ ! -s "$work/realdiff" ] || fail "outputs differ from sgfnum alone: $(head -5 "$work/realdiff")"
written=$(find "$work/games" -name '*.csv' -print0 | tr -cd '\0' | wc -c)
[ "$written" -eq "$converted" ] ||
  fail "$written outputs for $count records, $((count - converted)) refused"
echo "sgfnum-tree over GNU parallel and ssh: 1 passed, 0 failed"
