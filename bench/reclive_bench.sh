#!/usr/bin/env bash
# RECLIVE against RAWTEST in fast mode for the same virtual seconds of tone:44100: RECLIVE
# records SECONDS while its card plays on (to nothing, then to a WAV sink), RAWTEST captures
# as long. Runs take turns; CPU is user + system. Run from the source root after a build:
#   bench/reclive_bench.sh [BUILD_DIR] [RUNS] [SECONDS]   (defaults: build, 5, 300)
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
runs=${2:-5}
seconds=${3:-300}
for program in rawtest reclive; do
    [ -x "$build/bin/$program" ] || { echo "no $build/bin/$program: build first" >&2; exit 1; }
done
source "$(dirname "$0")/lib.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir g r
export PCSIM_SPEED=fast PCSIM_SPDIF=tone:44100 PCSIM_TICKS=1000
unset PCSIM_KEYS PCSIM_TRACE PCSIM_STATS PCSIM_SCREEN PCSIM_DISKSPEED PCSIM_DISKFULL

rawtestRun() { PCSIM_SB=none PCSIM_DRIVE_G=g PCSIM_KEYS=$seconds:space "$build/bin/rawtest"; }
# The first key ends the monitor at 0.5 s, the second stops the recording SECONDS later.
keys=0.5:space,$(echo "$seconds + 0.5" | bc -l):space
recliveRun() { PCSIM_SB=sb16,out=null PCSIM_DRIVE_R=r PCSIM_KEYS=$keys \
    "$build/bin/reclive" R:LIVE.WAV; }
recliveWavRun() { PCSIM_SB=sb16,out=wav:played.wav PCSIM_DRIVE_R=r \
    PCSIM_KEYS=$keys "$build/bin/reclive" R:LIVE.WAV; }

{ read -r _ raw; read -r _ live; read -r _ liveWav; read -r l; } < <(turns "$runs" rawtestRun \
    recliveRun recliveWavRun)
echo "CPU, median of $runs, $seconds virtual seconds (load $l):"
printf '  %-24s %7.1f ms\n' RAWTEST "$(echo "$raw * 1000" | bc -l)"
printf '  %-24s %7.1f ms  %5.2f x RAWTEST\n' "RECLIVE, out=null" "$(echo "$live * 1000" | bc -l)" \
    "$(echo "$live / $raw" | bc -l)"
printf '  %-24s %7.1f ms  %5.2f x RAWTEST\n' "RECLIVE, out=wav:" \
    "$(echo "$liveWav * 1000" | bc -l)" "$(echo "$liveWav / $raw" | bc -l)"
echo "  files: TEST.RAW $(stat -c %s g/TEST.RAW), LIVE.WAV $(stat -c %s r/LIVE.WAV), played.wav $(stat -c %s played.wav) bytes"
