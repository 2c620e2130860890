#!/usr/bin/env bash
# PELSTON's time must not grow with the file: 20 runs each on a 1 MiB and a 1 GiB WAV file
# (sparse). Run by hand after a build: bench/pelston_bench.sh [build]
set -euo pipefail
build=${1:-build}
bin=$(cd "$build/bin" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

for size in 1M 1G; do
  truncate -s "$size" "REC$size.WAV"
  start=$(date +%s%N)
  for i in $(seq 20); do
    PCSIM_SPEED=fast "$bin/pelston" "REC$size.WAV" 48000
  done
  end=$(date +%s%N)
  awk -v size="$size" -v ns=$((end - start)) -v disk="$(du -B1 "REC$size.WAV" | cut -f1)" \
    'BEGIN {printf "%s file: %.2f ms a run (20 runs), %s bytes on disk\n", size, ns / 20e6, disk}'
  cmp -s <(head -c 32 "REC$size.WAV" | tail -c 8) <(printf '\x80\xbb\x00\x00\x00\xee\x02\x00') ||
    echo "  rate fields not written!"
done
