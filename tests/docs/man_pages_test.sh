#!/usr/bin/env bash
# Every manual page is there and renders without a warning, at several widths.
# Usage: man_pages_test.sh MAN_DIR PROGRAMS_FILE
set -euo pipefail
dir=$1
pages=()
while read -r line; do
  [[ $line =~ ^\[([a-z0-9]+)\]$ ]] && pages+=("${BASH_REMATCH[1]}.1")
done <"$2"
pages+=(pcsim.7)
status=0
for page in "${pages[@]}"; do
  if [ ! -s "$dir/$page" ]; then
    echo "$page: missing"
    status=1
    continue
  fi
  for width in 64 80 120; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=$width man --warnings -l "$dir/$page" 2>&1 >/dev/null)
    if [ -n "$warnings" ]; then
      echo "$page at width $width: $warnings"
      status=1
    fi
  done
  text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$dir/$page" 2>/dev/null)
  for heading in NAME DESCRIPTION; do
    grep -q "^$heading" <<<"$text" || { echo "$page: no $heading"; status=1; }
  done
done
[ $status -eq 0 ] && echo "${#pages[@]} manual pages render without a warning"
exit $status
