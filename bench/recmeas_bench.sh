#!/usr/bin/env bash
# RECMEAS's speed: the rate measurement, then 60 s of a 48000 source recorded in fast mode
# (start key at 2 s, stop key at 62 s); wall time and virtual seconds per wall second of five
# runs. Run by hand after a build: bench/recmeas_bench.sh [build]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
build=${1:-build}
bin=$(cd "$build/bin" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "fast mode, 60 s of tone:48000 recorded, five runs:"
for i in 1 2 3 4 5; do
  start=$(date +%s%N)
  PCSIM_SPEED=fast PCSIM_SPDIF=tone:48000 PCSIM_KEYS=2:space,62:space \
    PCSIM_STATS=stats "$bin/recmeas" OUT.WAV >/dev/null
  end=$(date +%s%N)
  awk -v ns=$((end - start)) -v l="$(load)" '/virtual_per_wall/ {v = $2}
    END {printf "  process wall %.3f s, virtual_per_wall %s  load %s\n", ns / 1e9, v, l}' stats
done
echo "file: $(stat -c %s OUT.WAV) bytes ($(( $(stat -c %s OUT.WAV) / 30720 )) banks)"
