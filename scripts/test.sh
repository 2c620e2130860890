#!/usr/bin/env bash
# The whole test suite from a clean clone: prerequisites, a warning-free build, the tests,
# the Debian packages built and their programs run, the README's commands run, then the same
# tests under the address and undefined-behaviour sanitizers.
# One line per step with its time and result (on a terminal also a count while it runs); the
# whole output goes to build/test.log. At the first step that fails it shows that step's end
# (for tests, the failed tests' own output), names the log and ends with exit code 1.
# Usage: scripts/test.sh [--no-sanitize]   (JOBS=N sets the parallel jobs, default all cores)
set -uo pipefail
cd "$(dirname "$0")/.."
sanitize=yes
case ${1:-} in
"") ;;
--no-sanitize) sanitize=no ;;
*)
  echo "Usage: scripts/test.sh [--no-sanitize]" >&2
  exit 2
  ;;
esac
jobs=${JOBS:-$(nproc)}
mkdir -p build
log=build/test.log
: >"$log"
steps=7
[ $sanitize = yes ] || steps=5
number=0
started_all=$SECONDS
terminal=no
[ -t 1 ] && terminal=yes

duration() { # seconds
  if [ "$1" -ge 60 ]; then printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); else printf '%ds' "$1"; fi
}

# Follows a step's output on the terminal: make's "[ 42%]", ctest's "12/461".
progress() { # label
  local line count
  while IFS= read -r line; do
    count=""
    if [[ $line =~ ^\[\ *([0-9]+%)\] ]]; then
      count=${BASH_REMATCH[1]}
    elif [[ $line =~ ^\ *([0-9]+/[0-9]+)\ Test ]]; then
      count=${BASH_REMATCH[1]}
    fi
    [ -z "$count" ] || printf '\r%s %s ' "$1" "$count"
  done
}

# The failed tests' own output from ctest --output-on-failure: each from its result line to
# the next test's line, at most 60 lines a test.
failed_tests() { # file
  awk '
    / Test +#[0-9]+: .*\*\*\*(Failed|Exception|Timeout)|Test +#[0-9]+: .*(Not Run|\*\*\*Not Run)/ {
      inside = 1; shown = 0; print; next }
    inside && (/^ *[0-9]+\/[0-9]+ Test +#/ || /^ *Start +[0-9]+:/ || /^[0-9]+% tests passed/) { inside = 0 }
    inside && shown < 60 { print "    " $0; shown++ }
    /^The following tests FAILED:/ { tail = 1 }
    tail { print }' "$1"
}

step() { # name command...
  local name=$1
  shift
  number=$((number + 1))
  local label
  label=$(printf '[%d/%d] %-18s' "$number" "$steps" "$name")
  local part=build/test-step.log
  local started=$SECONDS status=0
  [ $terminal = yes ] && printf '%s' "$label"
  {
    echo "==== $name: $*"
    echo
  } >>"$log"
  if [ $terminal = yes ]; then
    "$@" 2>&1 | tee "$part" | progress "$label"
    status=${PIPESTATUS[0]}
  else
    "$@" >"$part" 2>&1 || status=$?
  fi
  cat "$part" >>"$log"
  local took
  took=$(duration $((SECONDS - started)))
  local note=""
  local tests
  tests=$(sed -nE 's/.* tests failed out of ([0-9]+)$/\1/p' "$part" | awk '{n += $1} END {if (NR) print n}')
  [ -z "$tests" ] || note=", $tests tests"
  local reran
  reran=$(sed -nE 's/^realtime tests failed once and were run again: ([0-9]+)$/\1/p' "$part")
  [ -z "$reran" ] || note="$note ($reran run again)"
  [ $terminal = yes ] && printf '\r\033[K'
  if [ $status -eq 0 ]; then
    echo "$label ok      $took$note"
    return 0
  fi
  echo "$label FAILED  $took$note (exit code $status)"
  if grep -q 'tests failed out of' "$part"; then
    failed_tests "$part"
  elif grep -q '^FAILED' "$part"; then
    # a list of checks (the README's commands): the failed ones with what they said
    awk '/^FAILED/ {on = 1; print; next} on && /^    / {print; next} {on = 0}' "$part"
  else
    echo "The end of its output:"
    tail -n 30 "$part" | sed 's/^/    /'
  fi
  echo "The whole output is in $log."
  rm -f "$part"
  exit 1
}

configure_and_build() { # folder cmake-options...
  local folder=$1
  shift
  cmake -S . -B "$folder" -DTOOLKIT_WERROR=ON "$@" && cmake --build "$folder" -j "$jobs"
}

# The tests heard or timed in real time on a private sound server (label realtime) run one
# at a time after the others, and one that fails is run once more: a machine busy for a
# moment is heard as a click, a fault shows twice. A rerun is named in the step's output.
run_tests() { # folder
  ctest --test-dir "$1" --output-on-failure -j "$jobs" -LE realtime || return 1
  ctest --test-dir "$1" --output-on-failure -L realtime --repeat until-pass:2 | tee "$1/realtime.log"
  local status=${PIPESTATUS[0]}
  local reruns
  reruns=$(grep -cE 'Test +#[0-9]+: .*\*\*\*(Failed|Timeout)' "$1/realtime.log")
  [ "$reruns" -eq 0 ] || echo "realtime tests failed once and were run again: $reruns"
  return $status
}

# The Debian packages of this build, their programs and --help examples run as installed
package() {
  local debs
  debs=$(scripts/package.sh build) || return 1
  echo "$debs"
  # shellcheck disable=SC2086 # the two paths, one a line
  scripts/package_check.sh $debs
}

step prerequisites scripts/prerequisites.sh
step build configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
step tests run_tests build
step package package
step "README commands" scripts/readme_commands.sh build
if [ $sanitize = yes ]; then
  step "sanitizer build" configure_and_build build-sanitize -DCMAKE_BUILD_TYPE=Debug -DTOOLKIT_SANITIZE=ON
  step "sanitizer tests" run_tests build-sanitize
fi
rm -f build/test-step.log
echo "All $steps steps passed in $(duration $((SECONDS - started_all))); the whole output is in $log."
