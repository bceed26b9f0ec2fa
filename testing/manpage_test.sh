#!/bin/sh
# A man page renders with groff's man macros without a single warning and has
# the sections a reader looks for.
#   manpage_test.sh PAGE SECTION...
set -u
page=$1
shift
warnings=$(groff -man -ww -Tutf8 "$page" 2>&1 >/dev/null) || { echo "FAIL: groff failed: $warnings"; exit 1; }
if [ -n "$warnings" ]; then
  echo "FAIL: groff warns:"
  echo "$warnings"
  exit 1
fi
for section; do
  grep -q "^\.SH \"*$section\"*\$" "$page" || { echo "FAIL: $page has no section $section"; exit 1; }
done
echo "man page: 1 passed, 0 failed"
