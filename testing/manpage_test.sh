#!/bin/sh
# The man page renders with groff's man macros without a single warning.
#   manpage_test.sh PAGE
set -u
warnings=$(groff -man -ww -Tutf8 "$1" 2>&1 >/dev/null) || { echo "FAIL: groff failed: $warnings"; exit 1; }
if [ -n "$warnings" ]; then
  echo "FAIL: groff warns:"
  echo "$warnings"
  exit 1
fi
# Every section a reader looks for is there.
for section in NAME SYNOPSIS DESCRIPTION OUTPUT DIAGNOSTICS "EXIT STATUS" ENVIRONMENT EXAMPLES NOTES; do
  grep -q "^\.SH \"*$section\"*\$" "$1" || { echo "FAIL: no section $section"; exit 1; }
done
echo "man page: 1 passed, 0 failed"
