#!/usr/bin/env bash
# The main job: builds the toolkit if needed and records a few seconds from the simulated
# receiver card's built-in tone source, with the keys typed by a script.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/prerequisites.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" >/dev/null
mkdir -p out
cd out
if [ -x ../build/bin/recmeas ]; then
  # Measure the rate, start recording at 2 s, stop at 7 s.
  PCSIM_SPDIF=tone:44100 PCSIM_KEYS=2:space,7:space ../build/bin/recmeas RECORD.WAV
  echo "Recorded $(pwd)/RECORD.WAV"
else
  PCSIM_SPDIF=tone:44100 PCSIM_DRIVE_G=. PCSIM_KEYS=5:space ../build/bin/rawtest
  echo "Recorded $(pwd)/TEST.RAW"
fi
