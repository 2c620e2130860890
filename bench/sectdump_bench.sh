#!/usr/bin/env bash
# The imager's speed: a volume of random bytes formatted FAT32 (512 MiB unless given) imaged
# whole in fast mode by SECTDUMP (every read made twice), SECTDMPB and SECTDMPC, beside
# dd bs=32k copying the same sectors in the same run; each figure is the best of five runs,
# the four taking turns, with the volume in the page cache. Needs mkfs.fat (dosfstools).
# Run by hand after a build: bench/sectdump_bench.sh [build] [MiB]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
build=${1:-build}
mib=${2:-512}
bin=$(cd "$build/bin" && pwd)
mkfs=$(command -v mkfs.fat || echo /usr/sbin/mkfs.fat)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

head -c $((mib << 20)) /dev/urandom > volume.img
"$mkfs" -F 32 volume.img >/dev/null
sectors=$(( $(od -An -tu4 -j32 -N4 volume.img) ))
bytes=$(( sectors * 512 ))
echo "volume: $mib MiB FAT32, $sectors sectors of 512 bytes"

image() { # one imaging run of a build over the whole volume
  printf 'x\nOUT.IMG\n0\n0\n' | PCSIM_SPEED=fast PCSIM_DISK_X=volume.img "$bin/$1" >/dev/null
}
copy() { # the same sectors through dd
  dd if=volume.img of=OUT.IMG bs=32k count="$bytes" iflag=count_bytes 2>/dev/null
}
declare -A best
check() { # the image a program left
  local size
  size=$(stat -c %s OUT.IMG)
  cmp -s -n "$size" OUT.IMG volume.img || { echo "$1: the image differs" >&2; exit 1; }
  if [ "$1" = dd ]; then [ "$size" -eq "$bytes" ]; fi
  echo "$size"
}
declare -A sizes
cat volume.img > /dev/null
for _ in 1 2 3 4 5; do # the shortest wall time of each, the runs in turns
  for program in dd sectdump sectdmpb sectdmpc; do
    rm -f OUT.IMG
    start=$(date +%s%N)
    if [ "$program" = dd ]; then copy; else image "$program"; fi
    end=$(date +%s%N)
    sizes[$program]=$(check "$program")
    took=$((end - start))
    if [ -z "${best[$program]:-}" ] || [ "$took" -lt "${best[$program]}" ]; then
      best[$program]=$took
    fi
  done
done
l=$(load)
seconds() { awk -v ns="${best[$1]}" 'BEGIN { printf "%.4f", ns / 1e9 }'; }
dd_seconds=$(seconds dd)
awk -v s="$dd_seconds" -v b="$bytes" -v l="$l" \
  'BEGIN { printf "  %-9s %8.3f s %8.1f MiB/s                 load %s\n", "dd bs=32k", s, b / s / 1048576, l }'
for program in sectdump sectdmpb sectdmpc; do
  awk -v p="$program" -v s="$(seconds "$program")" -v b="${sizes[$program]}" -v d="$dd_seconds" \
    -v db="$bytes" -v l="$l" \
    'BEGIN { printf "  %-9s %8.3f s %8.1f MiB/s  %5.1f %% of dd (%d bytes)  load %s\n",
             p, s, b / s / 1048576, (b / s) / (db / d) * 100, b, l }'
done
