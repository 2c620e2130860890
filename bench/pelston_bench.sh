#!/usr/bin/env bash
# PELSTON's time must not grow with the file: 20 runs each on a 1 MiB and a 1 GiB WAV file
# (sparse), the runs of the two sizes in turns. Run by hand after a build:
# bench/pelston_bench.sh [build]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
build=${1:-build}
bin=$(cd "$build/bin" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

truncate -s 1M REC1M.WAV
truncate -s 1G REC1G.WAV
declare -A ns=([1M]=0 [1G]=0)
for i in $(seq 20); do
  for size in 1M 1G; do
    start=$(date +%s%N)
    PCSIM_SPEED=fast "$bin/pelston" "REC$size.WAV" 48000
    end=$(date +%s%N)
    ns[$size]=$((ns[$size] + end - start))
  done
done
l=$(load)
for size in 1M 1G; do
  awk -v size="$size" -v ns="${ns[$size]}" -v disk="$(du -B1 "REC$size.WAV" | cut -f1)" -v l="$l" \
    'BEGIN {printf "%s file: %.2f ms a run (20 runs), %s bytes on disk  load %s\n", size, ns / 20e6, disk, l}'
  cmp -s <(head -c 32 "REC$size.WAV" | tail -c 8) <(printf '\x80\xbb\x00\x00\x00\xee\x02\x00') ||
    echo "  rate fields not written!"
done
