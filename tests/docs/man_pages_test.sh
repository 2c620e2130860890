#!/usr/bin/env bash
# Every manual page is there and renders without a warning, at several widths; each has the
# sections a reader looks for, the release's date and version, commands within 80 columns,
# and SEE ALSO naming the programs that share its job.
# Usage: man_pages_test.sh MAN_DIR PROGRAMS_FILE NEWS_FILE
set -euo pipefail
dir=$1
programs=()
while read -r line; do
  [[ $line =~ ^\[([a-z0-9]+)\]$ ]] && programs+=("${BASH_REMATCH[1]}")
done <"$2"
release=$(grep -m1 -E '^[0-9]+\.[0-9]+\.[0-9]+ \([0-9-]+\)$' "$3")
version=${release%% *}
date=${release#*(}
date=${date%)}

# Programs that share a job: each page's SEE ALSO names the others of its group.
groups=("recmeas recmon recplay recamp reclive tormixel" "sectdump sectdmpb sectdmpc" "vorta quentar")

pages=(pcsim.1 pcsim.7)
for p in "${programs[@]}"; do pages+=("pcsim-$p.1"); done
status=0
problem() {
  echo "$*"
  status=1
}
for page in "${pages[@]}"; do
  if [ ! -s "$dir/$page" ]; then
    problem "$page: missing"
    continue
  fi
  for width in 64 80 120; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=$width man --warnings -l "$dir/$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || problem "$page at width $width: $warnings"
  done
  th=$(grep -m1 '^\.TH ' "$dir/$page")
  [[ $th == *" \"$date\" \"S/PDIF toolkit $version\" "* ]] ||
    problem "$page: $th (the release is $version of $date)"
  text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$dir/$page" 2>/dev/null)
  # no markup shows as text
  leaked=$(grep -nE '\\f[BIRP]|\\-|\\&' <<<"$text" || true)
  [ -z "$leaked" ] || problem "$page: markup shown as text:"$'\n'"$leaked"
  headings=(NAME DESCRIPTION "EXIT STATUS" "SEE ALSO")
  [[ $page == *.1 ]] && headings+=(SYNOPSIS OPTIONS EXAMPLE)
  for heading in "${headings[@]}"; do
    grep -qx "$heading" <<<"$text" || problem "$page: no $heading"
  done
  # the example and every command line shown fit 80 columns
  long=$(awk '/^[A-Z]/ {example = ($0 == "EXAMPLE")} length($0) > 80 && (example || / pcsim [a-z]/)' <<<"$text")
  [ -z "$long" ] || problem "$page: wider than 80 columns:"$'\n'"$long"
  see=$(sed -n '/^SEE ALSO$/,/^[A-Z]/p' <<<"$text" | tr -s ' \n' ' ')
  if [[ $page == pcsim-* ]]; then
    name=${page#pcsim-}
    name=${name%.1}
    grep -q "EXIT STATUS" <<<"$text" && ! sed -n '/^EXIT STATUS$/,/^[A-Z]/p' <<<"$text" | grep -qE '^ +2 ' &&
      problem "$page: EXIT STATUS has no 2 for a refused setting"
    for group in "${groups[@]}"; do
      [[ " $group " == *" $name "* ]] || continue
      for other in $group; do
        [ "$other" = "$name" ] || [[ $see == *"pcsim-$other(1)"* ]] || problem "$page: SEE ALSO lacks pcsim-$other(1)"
      done
    done
    [[ $see == *"pcsim(1)"* && $see == *"pcsim(7)"* ]] || problem "$page: SEE ALSO lacks pcsim(1) or pcsim(7)"
  fi
done
# pcsim(1) and pcsim(7) lead to every program's page.
for page in pcsim.1 pcsim.7; do
  [ -s "$dir/$page" ] || continue
  see=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$dir/$page" 2>/dev/null | sed -n '/^SEE ALSO$/,$p' | tr -s ' \n' ' ')
  for p in "${programs[@]}"; do
    [[ $see == *"pcsim-$p(1)"* ]] || problem "$page: SEE ALSO lacks pcsim-$p(1)"
  done
done
[ $status -eq 0 ] && echo "${#pages[@]} manual pages render without a warning, dated $date for $version"
exit $status
