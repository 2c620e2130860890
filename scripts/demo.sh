#!/usr/bin/env bash
# The main job: builds the toolkit if needed, then RECMEAS measures the rate of the simulated
# receiver card's built-in tone source and records ten seconds of it into out/TONE.WAV, with
# the keys typed by a script. Usage: scripts/demo.sh [--fast]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/prerequisites.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" >/dev/null
mkdir -p out
speed=realtime
[ "${1:-}" = "--fast" ] && speed=fast
PCSIM_SPEED=$speed PCSIM_DRIVE_R=out PCSIM_SPDIF=tone:44100 PCSIM_KEYS=2:space,12:space \
  build/bin/recmeas R:TONE.WAV
echo
echo "Recorded $(pwd)/out/TONE.WAV"
