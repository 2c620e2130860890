#!/usr/bin/env bash
# The main job: builds RECMEAS and its libraries if needed, then RECMEAS measures the rate of
# the simulated receiver card's built-in tone source and records ten seconds of it into
# out/TONE.WAV, with the keys typed by a script. Usage: scripts/demo.sh [--fast]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/prerequisites.sh --demo

# The build's output goes to a log; the screen gets one line that follows its progress.
if [ -x build/bin/recmeas ]; then
  echo "Building RECMEAS..."
else
  echo "Building RECMEAS (the first run takes up to a minute)..."
fi
mkdir -p build
log=build/demo-build.log
progress() {
  if [ -t 1 ]; then
    # "[ 42%]" from make, "[12/96]" from ninja
    { grep --line-buffered -oE '^\[ *[0-9]+%\]|^\[[0-9]+/[0-9]+\]' || true; } |
      while read -r step; do
        printf '\r  %s ' "$step"
      done
    printf '\r%12s\r' ''
  else
    cat >/dev/null
  fi
}
started=$SECONDS
if ! { cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
  cmake --build build -j "$(nproc)" --target recmeas; } 2>&1 | tee "$log" | progress; then
  echo "The build failed. The end of $log:" >&2
  tail -n 30 "$log" >&2
  exit 1
fi
echo "Built in $((SECONDS - started)) s (the log is $log)."

mkdir -p out
speed=realtime
[ "${1:-}" = "--fast" ] && speed=fast
PCSIM_SPEED=$speed PCSIM_DRIVE_R=out PCSIM_SPDIF=tone:44100 PCSIM_KEYS=2:space,12:space \
  build/bin/recmeas R:TONE.WAV
echo
echo "Recorded $(pwd)/out/TONE.WAV"
