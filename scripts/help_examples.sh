#!/usr/bin/env bash
# Runs the example of every program's --help as written, each from a fresh shell (only PATH,
# HOME and PCSIM_SPEED=fast) in a folder of its own, with the given pcsim first on PATH, and
# checks its exit code and the file in out/ that the help names. TORMIXEL waits at its save
# dialog: the stop signal after 5 s ends it (exit code 143); left out when not built.
# Usage: scripts/help_examples.sh PCSIM [EXAMPLES]
#   EXAMPLES: the folder that stands for /usr/share/doc/spdif-toolkit/examples (a scratch root's,
#   or docs/examples in a build tree); without it the examples run as written.
set -euo pipefail
pcsim=$(realpath "$1")
examples=/usr/share/doc/spdif-toolkit/examples
real=${2:+$(realpath "$2")}
cd "$(dirname "$0")/.."
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "help examples: $*" >&2
  exit 1
}

# A session of its own: without a controlling terminal a program takes no keys from it (in a
# background process group under timeout, touching the terminal would stop it).
fresh_shell() { # folder command seconds
  mkdir -p "$1/home"
  (cd "$1" && env -i HOME="$1/home" PATH="$(dirname "$pcsim"):/usr/bin:/bin" PCSIM_SPEED=fast \
    QT_QPA_PLATFORM=offscreen timeout --preserve-status -s TERM "$3" setsid -w bash -c "$2") \
    </dev/null >"$1/run.log" 2>&1
}

ran=0
left=""
for program in $(sed -n 's/^\[\([a-z0-9]*\)\]$/\1/p' docs/programs.txt); do
  if [ "$program" = tormixel ] && "$pcsim" --list | grep -q '^tormixel .*(not installed)'; then
    left=" (TORMIXEL is not built)"
    continue
  fi
  help=$(env -i PATH=/usr/bin:/bin "$pcsim" "$program" --help) || fail "pcsim $program --help ended with $?"
  # The example: the indented lines under "Example:", run as they stand.
  example=$(awk '/^Example:$/ {on = 1; next} on && /^  / {print substr($0, 3); next} {on = 0}' <<<"$help")
  [ -n "$example" ] || fail "$program --help has no example"
  [ -z "$real" ] || example=${example//"$examples"/"$real"}
  folder=$scratch/$program
  status=0 expect=0 seconds=120
  [ "$program" = tormixel ] && expect=143 seconds=5
  fresh_shell "$folder" "$example" $seconds || status=$?
  [ $status -eq $expect ] ||
    fail "$program's example ended with $status (expected $expect): $example"$'\n'"$(tail -n 5 "$folder/run.log")"
  file=$(sed -n 's/^File: *//p' <<<"$help" | grep -oE 'out/[A-Z0-9]+\.[A-Z0-9]+' | head -n 1 || true)
  [ -z "$file" ] || [ -s "$folder/$file" ] || fail "$program's example made no $file: $example"
  ran=$((ran + 1))
done
echo "The $ran examples of --help ran$left."
