#!/usr/bin/env bash
# Renders the manual page as man(1) does and fails on any warning from groff, and on a
# page that lost a section operators look for.
# Usage: check-man-page.sh PAGE
set -uo pipefail
page=$1
if ! command -v man >/dev/null; then
  echo "skipped: man is missing (Debian package man-db)"
  exit 77
fi
text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>"${TMPDIR:-/tmp}/man-warnings.$$")
warnings=$(cat "${TMPDIR:-/tmp}/man-warnings.$$")
rm -f "${TMPDIR:-/tmp}/man-warnings.$$"
status=0
if [ -n "$warnings" ]; then
  echo "FAIL: man -l $page warns:"
  echo "$warnings"
  status=1
fi
for section in NAME SYNOPSIS OPTIONS SETTINGS FILES SIGNALS "EXIT STATUS"; do
  grep -qx "$section" <<<"$text" || {
    echo "FAIL: the page has no section $section"
    status=1
  }
done
exit "$status"
