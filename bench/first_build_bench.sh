#!/usr/bin/env bash
# Times the first build from a clean build folder: what scripts/demo.sh builds (the recmeas
# target) against the whole build, each configured afresh, on JOBS cores (default 2).
# Usage: bench/first_build_bench.sh [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-2}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
first_build() {
  local started=$SECONDS
  cmake -S . -B "$scratch/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$scratch/build" -j "$jobs" "$@" >/dev/null
  echo $((SECONDS - started))
  rm -rf "$scratch/build"
}
demo=$(first_build --target recmeas)
whole=$(first_build)
echo "First build on $jobs cores: the demo's (recmeas) $demo s, everything $whole s"
