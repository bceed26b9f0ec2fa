#!/usr/bin/env bash
# sgfnum-tree on a nested tree with awkward names: every record converts to
# the same bytes as converting that file alone, nothing that directory mode
# would skip is converted, and the status is 1.
#   sgfnumtree_test.sh SGFNUM SGFNUM_TREE
set -euo pipefail
sgfnum=$(realpath "$1")
tree=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

record() { printf '(;GM[1]SZ[19]AB[dd]C[%s];B[%s];W[%s];B[])' "$1" "$2" "$3"; }
letters=abcdefghijklmnopqrs

mkdir -p "$work/t"
cd "$work/t"
n=0
for folder in "2024/spring open" "2025/-dash" $'2026/new\nline' "deep/a/b/c/d" "."; do
  mkdir -p "$folder"
  for k in $(seq 60); do
    n=$((n + 1))
    a=${letters:$((k % 19)):1}
    b=${letters:$((n % 19)):1}
    record "game $n" "$a$b" "$b$a" > "$folder/g $k.sgf"
  done
done
record x pd dp > "2025/-dash/-leading.SGF"
record x pd dp > $'2026/new\nline/new\nline.Sgf'
record x pd dp > "deep/.sgf"
record x pd dp > "deep/skip.sgf.bak"
record x pd dp > "deep/skip.txt"
record x pd dp > "deep/skipsgf"
mkdir "deep/folder.sgf"
ln -s "../2024/spring open/g 1.sgf" "deep/link.sgf"
ln -s "nowhere.sgf" "deep/dangling.sgf"
mkfifo "deep/fifo.sgf"

# The reference: each record converted alone, in a copy of the tree.
cp -a "$work/t" "$work/ref"
rm -f "$work/ref/deep/fifo.sgf"
count=0
while IFS= read -r -d '' f; do
  (cd "$work/ref/$(dirname "$f")" && "$sgfnum" "./$(basename "$f")" > /dev/null) || [ $? -eq 1 ] || fail "reference run for $f"
  count=$((count + 1))
done < <(cd "$work/ref" && find . \( -type f -o \( -type l -xtype f \) \) -iname '*.sgf' -print0)
[ "$count" -ge 300 ] || fail "only $count records in the tree"

[ -f "$work/ref/deep/link.csv" ] || fail "the reference run wrote nothing"
[ ! -e "$work/t/deep/link.csv" ] || fail "the reference run wrote into the tree"

# Run over start folders written several ways, one with a leading dash.
set +e
(cd "$work/t" && SGFNUM="$sgfnum" SGFNUM_JOBS=4 "$tree" "./2024" "2025/-dash" "$(printf '2026/new\nline')" deep . > "$work/out" 2> "$work/err")
status=$?
set -e
[ "$status" -eq 1 ] || fail "status $status, not 1: $(cat "$work/err")"
[ ! -s "$work/err" ] || fail "unexpected messages: $(cat "$work/err")"
grep -q '^processing ' "$work/out" || fail "no announcements passed through"

# Same outputs, byte for byte, and nothing else written.
diff -r --no-dereference "$work/ref" "$work/t" > "$work/diff" 2>&1 && true
grep -v 'fifo.sgf' "$work/diff" > "$work/realdiff" || true
[ ! -s "$work/realdiff" ] || fail "outputs differ: $(head -5 "$work/realdiff")"
for skipped in deep/skip.csv deep/skipsgf.csv deep/folder.csv deep/fifo.csv deep/dangling.csv; do
  [ ! -e "$work/t/$skipped" ] || fail "$skipped was written"
done
[ -f "$work/t/2025/-dash/-leading.csv" ] || fail "leading-dash record not converted"
[ -f "$work/t/deep/.sgf.csv" ] || fail ".sgf not converted"

# A start folder that itself begins with a dash.
rm -f "$work/t/2025/-dash/"*.csv
set +e
(cd "$work/t/2025" && SGFNUM="$sgfnum" "$tree" -dash > /dev/null 2> "$work/err")
status=$?
set -e
[ "$status" -eq 1 ] && [ ! -s "$work/err" ] || fail "-dash: status $status, $(cat "$work/err")"
cmp -s "$work/ref/2025/-dash/-leading.csv" "$work/t/2025/-dash/-leading.csv" || fail "-dash not converted"

# A status 0 from any batch makes the whole run 0.
set +e
(cd "$work/t" && SGFNUM=/bin/true "$tree" . > /dev/null 2>&1)
status=$?
set -e
[ "$status" -eq 0 ] || fail "a failing batch gave status $status"
echo "sgfnum-tree: 1 passed, 0 failed"
