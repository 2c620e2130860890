#!/usr/bin/env bash
# The realtime monitor's speed: 60 s of a 44100 source through the ring to a WAV sink in fast
# mode (virtual seconds per wall second), beside RAWTEST's multiple for the same source in
# the same run; with --realtime also 60 s in realtime mode with the host's sound (the null
# output when no device opens): CPU use and the distance to the wall clock.
# Run by hand after a build: bench/monitor_bench.sh [--realtime] [build]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
realtime=0
if [ "${1:-}" = "--realtime" ]; then
  realtime=1
  shift
fi
build=${1:-build}
cmake --build "$build" --target monitor_bench rawtest >/dev/null
bin=$(cd "$build/bin" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/g"
cd "$work"

multiple() {
  awk '/virtual_per_wall/ {print $2}' stats
}

echo "fast mode, 60 s of tone:44100, three runs each:"
for i in 1 2 3; do
  PCSIM_SPEED=fast PCSIM_SPDIF=tone:44100 PCSIM_SB=sb16,out=wav:mon.wav PCSIM_KEYS=60:space \
    PCSIM_STATS=stats "$bin/monitor_bench" >screen.txt
  mon=$(multiple)
  PCSIM_SPEED=fast PCSIM_SPDIF=tone:44100 PCSIM_SB=sb16,out=null PCSIM_DRIVE_G=g PCSIM_KEYS=60:space \
    PCSIM_STATS=stats "$bin/rawtest" >/dev/null
  raw=$(multiple)
  echo "  monitor ${mon}x real time ($(tail -n 1 screen.txt | tr -d '\r'), $(stat -c %s mon.wav) bytes of WAV)   RAWTEST ${raw}x   load $(load)"
done

if [ "$realtime" = 1 ]; then
  echo "realtime mode, 60 s of tone:44100 to the host's sound:"
  PCSIM_SPEED=realtime PCSIM_SPDIF=tone:44100 PCSIM_SB=sb16,out=alsa PCSIM_KEYS=60:space \
    PCSIM_STATS=stats "$bin/monitor_bench" >screen.txt
  sed 's/^/  /' stats
  echo "  load $(load)"
fi
