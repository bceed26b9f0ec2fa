#!/usr/bin/env bash
# Support for tests: the awkward collection that the tests of sgfnum-tree run
# over, and the reference outputs it must give.
#
#   awkward.sh make ROOT OUTSIDE
#     Makes the collection in ROOT and a folder OUTSIDE that it reaches only
#     through links; prints the report line each record must get without
#     --into (its path below ROOT escaped as the report escapes it, a tab, the
#     outcome word, a tab, an empty detail, a tab, and for a converted record
#     its output's path below ROOT, escaped), one a line, in no particular
#     order.
#   awkward.sh alone SGFNUM ROOT
#     Converts every record below ROOT with SGFNUM alone, from the record's
#     own folder: the outputs that sgfnum-tree must write.
#
# The collection: folders and records whose names hold blanks, quotes, a
# newline, a tab, a backslash, leading dashes, '!', '(', an .sgf ending on a
# folder and nothing before the .sgf; records of every outcome of a clean run
# (converted and the three refusals), many in each folder and some seven
# folders deep; a link to a record (itself a record); and entries that are not
# records: a FIFO, a dangling link, a .txt and a .sgf.bak file holding a
# record's bytes, and two links to OUTSIDE, whose record must stay alone.
set -euo pipefail
fail() {
  echo "awkward.sh: $*" >&2
  exit 1
}

good='(;GM[1]SZ[19];B[pd];W[dp];B[])'
other='(;SZ[9]AB[cc];W[ee])'
badsize='(;SZ[7];B[aa])'
nomove='(;SZ[19]C[only talk])'
badmoves='(;SZ[19];B[pd];B[dp])'
letters=abcdefghijklmnopqrs

# Takes a path; gives it as the report writes it.
escaped() {
  local p=${1//\\/\\\\}
  p=${p//$'\t'/\\t}
  printf '%s' "${p//$'\n'/\\n}"
}

# Takes a record's path; gives its output's path, named as sgfnum names it:
# the file name's last dot (not its first character) followed by csv, or
# .csv appended.
outputof() {
  local folder='' name=$1
  if [[ $1 == */* ]]; then
    folder=${1%/*}/
    name=${1##*/}
  fi
  if [[ ${name:1} == *.* ]]; then
    printf '%s%s.csv' "$folder" "${name%.*}"
  else
    printf '%s%s.csv' "$folder" "$name"
  fi
}

# Takes a record's path below the root and its outcome word; prints its
# report line.
reportline() {
  local output=''
  [ "$2" != converted ] || output=$(escaped "$(outputof "$1")")
  printf '%s\t%s\t\t%s\n' "$(escaped "$1")" "$2" "$output"
}

# Takes a path below the root, the record's bytes and its outcome word; writes
# the record and prints its report line.
put() {
  mkdir -p "$root/$(dirname -- "$1")"
  printf '%s' "$2" > "$root/$1"
  reportline "$1" "$3"
}

makecollection() {
  local n=0 folder k a b name
  mkdir -p "$root" "$outside"
  put "spring open/g1.sgf" "$good" converted
  put "spring open/G2.SGF" "$other" converted
  put "it's \"quoted\"/-lead.sgf" "$good" converted
  put $'new\nline/n\nl.Sgf' "$other" converted
  put "-dash/!bang.sgf" "$badsize" boardsize
  put "!/(.sgf" "$nomove" firstmove
  put "!/refused.sgf" "$badsize" boardsize
  put "deep/a/b/c/d/e/f/m.sgf" "$badmoves" movelist
  put "d.sgf/inner.sgf" "$good" converted
  put ".sgf" "$other" converted
  put $'tab\there/back\\slash.sgf' "$good" converted
  put "-top.sgf" "$good" converted
  put "top 'q' \"d\" !.SGF" "$other" converted
  put $'new\nline.sgf' "$good" converted
  # Many records in each folder, each different, their outcomes in turn.
  for folder in "spring open" "it's \"quoted\"" $'new\nline' "-dash" "!" "--" "deep/a/b" "x.sgf"; do
    for k in $(seq 0 14); do
      n=$((n + 1))
      a=${letters:$((k % 19)):1}
      b=${letters:$((n % 19)):1}
      case $k in
        0) name="-lead $n.sgf" ;;
        1) name="bang! $n.SGF" ;;
        2) name=$'nl\n'"$n.sgf" ;;
        *) name="g $((k - 2)).sgf" ;;
      esac
      case $((n % 6)) in
        0) put "$folder/$name" "(;SZ[7];B[$a$b])" boardsize ;;
        1) put "$folder/$name" "(;SZ[19]C[talk $n])" firstmove ;;
        2) put "$folder/$name" "(;SZ[19];B[$a$b];B[$b$a])" movelist ;;
        *) put "$folder/$name" "(;GM[1]SZ[19]C[game $n];B[$a$b](;W[$b$a];B[])(;W[aa]))" converted ;;
      esac
    done
  done
  ln -s "spring open/g1.sgf" "$root/link.sgf"
  reportline link.sgf converted
  mkfifo "$root/fifo.sgf"
  ln -s nowhere.sgf "$root/dangling.sgf"
  printf '%s' "$good" > "$root/notes.txt"
  printf '%s' "$good" > "$root/game.sgf.bak"
  printf '%s' "$good" > "$outside/hidden.sgf"
  ln -s "$outside" "$root/folderlink"
  ln -s "$outside" "$root/folderlink.sgf"
}

# sgfnum's status is 1 when it converted, 0 when it refused.
convertalone() {
  local f status
  while IFS= read -r -d '' f; do
    status=0
    (cd "$(dirname -- "$f")" && "$sgfnum" "./$(basename -- "$f")" > /dev/null 2>&1) || status=$?
    [ "$status" -le 1 ] || fail "sgfnum gave status $status on $(escaped "$f")"
  done < <(find "$root" -xtype f -iname '*.sgf' -print0)
}

case ${1-} in
  make)
    [ $# -eq 3 ] || fail "usage: awkward.sh make ROOT OUTSIDE"
    root=$(realpath -m -- "$2")
    outside=$(realpath -m -- "$3")
    makecollection
    ;;
  alone)
    [ $# -eq 3 ] || fail "usage: awkward.sh alone SGFNUM ROOT"
    sgfnum=$(realpath -- "$2")
    root=$(realpath -- "$3")
    convertalone
    ;;
  *) fail "usage: awkward.sh make ROOT OUTSIDE | alone SGFNUM ROOT" ;;
esac
