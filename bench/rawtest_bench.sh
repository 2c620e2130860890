#!/usr/bin/env bash
# RAWTEST's speed: 60 s of a 44100 source in fast mode (wall time, virtual seconds per wall
# second), then 10 s in realtime mode (CPU use over wall time, worst distance between the
# virtual and the wall clock). Run by hand after a build: bench/rawtest_bench.sh [build]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
build=${1:-build}
bin=$(cd "$build/bin" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/g"
cd "$work"

echo "fast mode, 60 s of tone:44100, five runs:"
for i in 1 2 3 4 5; do
  PCSIM_SPEED=fast PCSIM_SPDIF=tone:44100 PCSIM_DRIVE_G=g PCSIM_KEYS=60:space \
    PCSIM_STATS=stats "$bin/rawtest" >/dev/null
  awk -v l="$(load)" '/wall_seconds|virtual_per_wall/ {printf "  %s %s", $1, $2}
    END {print "  load " l}' stats
done
echo "bytes written: $(stat -c %s g/TEST.RAW)"

echo "realtime mode, 10 s of tone:44100:"
PCSIM_SPEED=realtime PCSIM_SPDIF=tone:44100 PCSIM_DRIVE_G=g PCSIM_KEYS=10:space \
  PCSIM_STATS=stats "$bin/rawtest" >/dev/null
sed 's/^/  /' stats
echo "  load $(load)"
