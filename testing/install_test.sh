#!/bin/sh
# cmake --install into a scratch prefix puts both programs, both man pages,
# the Slurm batch script, the README and the licence, the bash completion
# and the Python module in place; the installed sgfnum-tree converts a tree with status 0, and the
# installed completion, sourced in a plain bash, completes its options and
# offers only folders after --into.
#   install_test.sh CMAKE BUILD_DIR SOURCE_DIR
set -eu
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$1" --install "$2" --prefix "$prefix" > /dev/null
source=$3
fail() { echo "FAIL: $*"; exit 1; }
passed=0
for program in sgfnum sgfnum-tree; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program missing or not executable"
  [ -f "$prefix/share/man/man1/$program.1" ] || fail "share/man/man1/$program.1 missing"
done
[ -x "$prefix/share/sgfnum/slurm/sgfnum-array.sbatch" ] || fail "share/sgfnum/slurm/sgfnum-array.sbatch missing"
for document in README.md LICENSE; do
  cmp -s "$source/$document" "$prefix/share/doc/sgfnum/$document" ||
    fail "share/doc/sgfnum/$document missing or not the source's"
done
grep -q '^MIT License$' "$prefix/share/doc/sgfnum/LICENSE" || fail "the licence is not MIT's"
grep -q 'the sgfnum authors' "$prefix/share/doc/sgfnum/LICENSE" || fail "the licence names no authors"
passed=$((passed + 1))

# The Python module, where the build made one, goes where Debian's python3
# looks for packages of a prefix, and imports from there.
if ls "$2"/python/sgfnum*.so > /dev/null 2>&1; then
  ls "$prefix"/lib/python3/dist-packages/sgfnum*.so > /dev/null 2>&1 ||
    fail "lib/python3/dist-packages/sgfnum*.so missing"
  env -i PATH=/usr/bin:/bin PYTHONPATH="$prefix/lib/python3/dist-packages" /usr/bin/python3 \
    -c 'import sgfnum; sgfnum.open' || fail "the installed module does not import"
  passed=$((passed + 1))
fi

mkdir -p "$prefix/games/2024"
printf '(;SZ[9];B[aa])' > "$prefix/games/2024/a.sgf"
status=0
(cd "$prefix" && env -i PATH=/usr/bin:/bin "$prefix/bin/sgfnum-tree" games > /dev/null 2>&1) || status=$?
[ "$status" -eq 0 ] || fail "installed sgfnum-tree gave status $status"
[ -f "$prefix/games/2024/a.csv" ] || fail "installed sgfnum-tree converted nothing"
passed=$((passed + 1))

# The completion, sourced alone in a bash that loads nothing else, and called
# as bash calls it: COMP_WORDS and COMP_CWORD set, then COMPREPLY read.
completion=$prefix/share/bash-completion/completions/sgfnum-tree
[ -f "$completion" ] || fail "share/bash-completion/completions/sgfnum-tree missing"
mkdir -p "$prefix/here/sub folder" "$prefix/here/second"
: > "$prefix/here/file.sgf"
: > "$prefix/here/sure.tsv"
offered() {
  (cd "$prefix/here" && env -i PATH=/usr/bin:/bin bash --norc --noprofile -c '
    set -u
    . "$0"
    function=$(complete -p sgfnum-tree | sed -n "s/.*-F \([^ ]*\) .*/\1/p")
    [ -n "$function" ] || { echo "no complete -F for sgfnum-tree"; exit 1; }
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    "$function" sgfnum-tree "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort' "$completion" "$@")
}
got=$(offered sgfnum-tree --mem)
[ "$got" = "--memory" ] || fail "--mem completes to '$got', not --memory"
got=$(offered sgfnum-tree -j 2 --files-)
[ "$got" = "--files-from" ] || fail "--files- completes to '$got', not --files-from"
got=$(offered sgfnum-tree --into '')
[ "$got" = "$(printf 'second\nsub folder')" ] || fail "--into offers '$got', not the folders only"
got=$(offered sgfnum-tree --into s)
[ "$got" = "$(printf 'second\nsub folder')" ] || fail "--into s offers '$got', not the folders only"
got=$(offered sgfnum-tree --report su)
[ "$got" = "$(printf 'sub folder\nsure.tsv')" ] || fail "--report su offers '$got', not the files"
got=$(offered sgfnum-tree --into = '')
[ "$got" = "$(printf 'second\nsub folder')" ] || fail "--into= offers '$got', not the folders only"
got=$(offered sgfnum-tree -- -)
[ -z "$got" ] || fail "after -- a word is a path, but '$got' was offered"
got=$(offered sgfnum-tree "fi")
[ "$got" = "file.sgf" ] || fail "a path offers '$got', not file.sgf"
got=$(offered sgfnum-tree --jobs '')
[ -z "$got" ] || fail "--jobs offers '$got'"
# Every option of --help, and no other, is offered for a lone dash.
got=$(offered sgfnum-tree -)
want=$("$prefix/bin/sgfnum-tree" --help | grep -oE '^  (-[a-z0-9], )?--[a-z-]+|^      --[a-z-]+' |
  tr ',' '\n' | tr -d ' ' | LC_ALL=C sort)
[ "$got" = "$want" ] || fail "a dash offers '$got', not the options of --help '$want'"
passed=$((passed + 1))
echo "install: $passed passed, 0 failed"
