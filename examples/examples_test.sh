#!/bin/sh
# The bundled records convert, in directory mode as the README's first
# command runs it, into exactly the files kept in examples/expected/.
#   examples_test.sh SGFNUM EXAMPLES_DIR
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$2"/*.sgf "$work/"
status=0
(cd "$work" && "$1" > "$work/out" 2> "$work/err") || status=$?
[ "$status" -eq 1 ] || { echo "FAIL: status $status"; exit 1; }
[ ! -s "$work/err" ] || { echo "FAIL: messages on standard error:"; cat "$work/err"; exit 1; }
for expected in "$2"/expected/*.csv; do
  name=$(basename "$expected")
  cmp "$expected" "$work/$name" || { echo "FAIL: $name differs"; exit 1; }
done
[ "$(ls "$work"/*.csv | wc -l)" -eq "$(ls "$2"/expected/*.csv | wc -l)" ] || { echo "FAIL: unexpected outputs"; exit 1; }
echo "examples: 1 passed, 0 failed"
