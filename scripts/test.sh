#!/usr/bin/env bash
# The whole test suite from a clean clone: prerequisites, a warning-free build, the tests,
# the Debian package built and its programs run, the README's commands run, then the same
# tests under the address and undefined-behaviour sanitizers.
# Usage: scripts/test.sh [--no-sanitize]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/prerequisites.sh
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOOLKIT_WERROR=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

# The Debian package of this build, unpacked into a fresh folder and run from there
deb=$(scripts/package.sh build 2>build/package.log) || { tail -n 30 build/package.log; exit 1; }
scripts/package_check.sh "$deb"
# Every command of the README, in fast mode
scripts/readme_commands.sh build

if [ "${1:-}" != "--no-sanitize" ]; then
  cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DTOOLKIT_SANITIZE=ON -DTOOLKIT_WERROR=ON
  cmake --build build-sanitize -j "$jobs"
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"
fi
