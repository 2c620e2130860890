#!/usr/bin/env bash
# Makes the README's picture of TORMIXEL: the program records a tone and grabs its own
# window in the middle of the recording (Qt's offscreen platform: no display needed).
# Usage: scripts/screenshot.sh [OUTPUT.png] [BUILD_DIR]   (default docs/tormixel.png, build)
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-docs/tormixel.png}"
build="${2:-build}"
scripts/prerequisites.sh
if [ ! -d "$build" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j 6 --target tormixel_screenshot >/dev/null
QT_QPA_PLATFORM=offscreen "$build/bin/tormixel_screenshot" "$out" 2> >(grep -v \
  -e 'XDG_RUNTIME_DIR' -e 'This plugin does not support' >&2)
echo "$out"
