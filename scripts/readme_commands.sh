#!/usr/bin/env bash
# Runs every command of the README (its code blocks and its table of programs) in fast mode,
# in order, in a scratch folder that sees the repository's build/ and docs/, so that none
# goes stale. Equipment that is not there may refuse a command only the way the README says
# (exit code 2 and a pcsim: line naming the device).
# Usage: scripts/readme_commands.sh [BUILD_DIR]   (called by scripts/test.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$(realpath "${1:-build}")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
ln -s "$build" "$scratch/build"
ln -s "$root/docs" "$scratch/docs"
export PCSIM_SPEED=fast PCSIM_KEYS=4:space,8:space PATH="$PATH:/usr/sbin:/sbin"
unset DISPLAY WAYLAND_DISPLAY

failed=0
ran=0
while IFS= read -r command; do
  dir=$scratch
  expect=0
  case $command in
  scripts/test.sh*) echo "skipped (the caller): $command"; continue ;;
  scripts/package.sh*) echo "skipped (scripts/test.sh packages its own build): $command"; continue ;;
  sudo\ * | lsblk*) echo "skipped (administers the host): $command"; continue ;;
  pcsim\ * | *[\ \;\&\|]pcsim\ *)
    echo "skipped (the installed form; scripts/package_check.sh runs the --help examples): $command"
    continue
    ;;
  scripts/demo.sh) dir=$root command="scripts/demo.sh --fast" ;;
  scripts/* | cmake\ *) dir=$root ;;
  *build/bin/tormixel*) expect=143 ;;
  esac
  log=$scratch/command.log
  status=0
  if [ $expect -eq 143 ]; then
    # the window waits at its save dialog: the stop signal ends it as the README says
    (cd "$dir" && QT_QPA_PLATFORM=offscreen timeout --preserve-status -s TERM 5 bash -c "$command") \
      </dev/null >"$log" 2>&1 || status=$?
  else
    (cd "$dir" && timeout 120 bash -c "$command") </dev/null >"$log" 2>&1 || status=$?
  fi
  ran=$((ran + 1))
  if [ $status -eq $expect ]; then
    echo "ok: $command"
  elif [ $status -eq 2 ] &&
    [[ $command == *alsa:* || $command == *pulse* || $command == *ppdev:* || $command == */dev/* ]] &&
    grep -Eq '^pcsim: PCSIM_[A-Z_]+: .*(alsa|pulse|sound server|/dev/)' "$log"; then
    echo "ok (no such equipment here: $(grep -E '^pcsim: ' "$log" | head -n 1)): $command"
  else
    echo "FAILED with exit code $status (expected $expect): $command"
    tail -n 15 "$log" | sed 's/^/    /'
    failed=1
  fi
done < <(python3 docs/make_docs.py commands README.md)
[ $failed -eq 0 ] && echo "All $ran commands of the README ran."
exit $failed
