#!/usr/bin/env bash
# The imager's speed: a volume of random bytes formatted FAT32 (512 MiB unless given) imaged
# whole in fast mode by SECTDUMP (every read made twice), SECTDMPB and SECTDMPC, beside
# dd bs=32k copying the same sectors in the same run; each figure is the best of five runs,
# with the volume in the page cache. Needs mkfs.fat (dosfstools).
# Run by hand after a build: bench/sectdump_bench.sh [build] [MiB]
set -euo pipefail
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
best() { # the shortest wall time of five runs, in seconds
  local best="" start end
  for _ in 1 2 3 4 5; do
    rm -f OUT.IMG
    start=$(date +%s%N)
    "$@"
    end=$(date +%s%N)
    if [ -z "$best" ] || [ $((end - start)) -lt "$best" ]; then best=$((end - start)); fi
  done
  awk -v ns="$best" 'BEGIN { printf "%.4f", ns / 1e9 }'
}

cat volume.img > /dev/null
dd_seconds=$(best copy)
[ "$(stat -c %s OUT.IMG)" -eq "$bytes" ]
awk -v s="$dd_seconds" -v b="$bytes" \
  'BEGIN { printf "  %-9s %8.3f s %8.1f MiB/s\n", "dd bs=32k", s, b / s / 1048576 }'
for program in sectdump sectdmpb sectdmpc; do
  seconds=$(best image "$program")
  size=$(stat -c %s OUT.IMG)
  cmp -s -n "$size" OUT.IMG volume.img || { echo "$program: the image differs" >&2; exit 1; }
  awk -v p="$program" -v s="$seconds" -v b="$size" -v d="$dd_seconds" -v db="$bytes" \
    'BEGIN { printf "  %-9s %8.3f s %8.1f MiB/s  %5.1f %% of dd (%d bytes)\n",
             p, s, b / s / 1048576, (b / s) / (db / d) * 100, b }'
done
