#!/usr/bin/env bash
# The README's multi-machine recipe, run for real: GNU parallel over ssh to a
# private sshd on 127.0.0.1, one sgfnum-tree job per entry directly below the
# collection's root, over a tree of awkward names. Every output must equal
# converting that record alone with sgfnum, and the command must succeed.
# Skipped (status 77) where no sshd can run, unless SGFNUM_REQUIRE_DAEMONS=1.
#   parallel_test.sh SGFNUM SGFNUM_TREE SOURCE_DIR
set -euo pipefail
sgfnum=$(realpath "$1")
tree=$(realpath "$2")
source=$(realpath "$3")
fail() { echo "FAIL: $*" >&2; exit 1; }

# shellcheck source=../testing/daemons.sh
. "$source/testing/daemons.sh"
command -v parallel > /dev/null || skipwithout "GNU parallel is not installed"

work=$(mktemp -d)
trap 'stopsshd "$work/sshd"; rm -rf "$work"' EXIT
mkdir "$work/sshd"
startsshd "$work/sshd" || skipwithout "no sshd can run here"

record() { printf '(;GM[1]SZ[19]C[%s];B[%s];W[%s];B[])' "$1" "$2" "$3"; }
letters=abcdefghijklmnopqrs

# Takes a folder; makes the awkward collection in it: folders and top-level
# records with blanks, quotes, a newline, leading dashes and '!', one
# refused record, and entries that are not records.
makecollection() {
  local root=$1 n=0 folder k a b
  mkdir -p "$root"
  for folder in "spring open" "it's \"quoted\"" $'new\nline' "-dash" "!" "--" "deep/a/b" "x.sgf"; do
    mkdir -p "$root/$folder"
    for k in $(seq 12); do
      n=$((n + 1))
      a=${letters:$((k % 19)):1}
      b=${letters:$((n % 19)):1}
      record "game $n" "$a$b" "$b$a" > "$root/$folder/g $k.sgf"
    done
  done
  record top pd dp > "$root/-top.sgf"
  record top dd pp > "$root/top 'q' \"d\" !.SGF"
  record top cc dd > "$root/"$'new\nline.sgf'
  printf '(;SZ[7];B[aa])' > "$root/!/refused.sgf"
  printf 'not a record' > "$root/notes.txt"
  ln -s "spring open/g 1.sgf" "$root/link.sgf"
  mkfifo "$root/fifo.sgf"
}

makecollection "$work/games"
makecollection "$work/ref"

# The reference: each record converted alone by sgfnum, in its own folder.
count=0
while IFS= read -r -d '' f; do
  (cd "$(dirname "$f")" && "$sgfnum" "./$(basename "$f")" > /dev/null 2>&1) || [ $? -eq 1 ] ||
    fail "sgfnum on $f"
  count=$((count + 1))
done < <(find "$work/ref" -xtype f -iname '*.sgf' -print0)
[ "$count" -ge 90 ] || fail "only $count records in the reference"

# The recipe, with the private sshd's client options and login.
status=0
find "$work/games" -mindepth 1 -maxdepth 1 \( -type d -o -xtype f -iname '*.sgf' \) -print0 |
  parallel -0 -j1 --will-cite --ssh "$SSHD_SSH" --sshlogin "$SSHD_LOGIN" "$tree" {} \
    > "$work/out" 2> "$work/err" || status=$?
[ "$status" -eq 0 ] || fail "parallel gave status $status: $(cat "$work/err")"
grep -q 'records: ' "$work/err" || fail "no summary came back over ssh: $(cat "$work/err")"
grep -q 'refused.sgf: boardsize not supported' "$work/err" || fail "the refusal was not reported"

diff -r --no-dereference "$work/ref" "$work/games" > "$work/diff" 2>&1 || true
grep -v 'fifo.sgf' "$work/diff" > "$work/realdiff" || true
[ ! -s "$work/realdiff" ] || fail "outputs differ from sgfnum alone: $(head -5 "$work/realdiff")"
written=$(find "$work/games" -name '*.csv' -print0 | tr -cd '\0' | wc -c)
[ "$written" -eq $((count - 1)) ] || fail "$written outputs for $count records, one refused"
echo "sgfnum-tree over GNU parallel and ssh: 1 passed, 0 failed"
