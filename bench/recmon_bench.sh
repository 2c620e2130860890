#!/usr/bin/env bash
# RECMON's speed: 30 s of monitoring and 60 s of recording a 44100 source in fast mode
# (virtual seconds per wall second), beside RAWTEST's multiple for 60 s in the same run; then
# 30 s of monitoring in realtime mode with the null output (CPU use over wall time), and the
# monitor's delay: the newest frame the card played at the key against the source's frame
# then, from a numbered source through a WAV sink (needs python3).
# Run by hand after a build: bench/recmon_bench.sh [build]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
build=${1:-build}
cmake --build "$build" --target recmon rawtest >/dev/null
bin=$(cd "$build/bin" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/g"
cd "$work"

multiple() {
  awk '/virtual_per_wall/ {print $2}' stats
}

# The measurement and the ring's first fill take about 1.3 s: the monitor runs to 31.3 s.
echo "fast mode, tone:44100, monitor 30 s then record 60 s, three runs:"
for i in 1 2 3; do
  rm -f OUT.WAV
  PCSIM_SPEED=fast PCSIM_SPDIF=tone:44100 PCSIM_SB=sb16,out=null PCSIM_KEYS=31.3:a,91.3:b \
    PCSIM_STATS=stats "$bin/recmon" OUT.WAV >/dev/null
  mon=$(multiple)
  wall=$(awk '/wall_seconds/ {print $2}' stats)
  PCSIM_SPEED=fast PCSIM_SPDIF=tone:44100 PCSIM_SB=sb16,out=null PCSIM_DRIVE_G=g \
    PCSIM_KEYS=60:space PCSIM_STATS=stats "$bin/rawtest" >/dev/null
  raw=$(multiple)
  echo "  RECMON ${mon}x real time (${wall} s wall, $(stat -c %s OUT.WAV) bytes recorded)   RAWTEST ${raw}x   load $(load)"
done

echo "realtime mode, tone:44100, monitor 30 s, null output:"
PCSIM_SPEED=realtime PCSIM_SPDIF=tone:44100 PCSIM_SB=sb16,out=null PCSIM_KEYS=31.3:a \
  PCSIM_STATS=stats "$bin/recmon" >/dev/null
sed 's/^/  /' stats
echo "  load $(load)"

if command -v python3 >/dev/null; then
  python3 - <<'PY'
import struct, wave
w = wave.open("numbered.wav", "wb")
w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100)
frames = bytearray()
for n in range(44100 * 12):
    left = n & 0xFFFF
    frames += struct.pack("<HH", left, (~left ^ ((n >> 16) << 8)) & 0xFFFF)
w.writeframes(bytes(frames)); w.close()
PY
  for ppm in 0 20000 -20000; do
    PCSIM_SPEED=fast PCSIM_SPDIF=wav:numbered.wav PCSIM_SB=sb16,ppm=$ppm,out=wav:sink.wav \
      PCSIM_KEYS=10:a "$bin/recmon" >/dev/null
    python3 - "$ppm" <<'PY'
import struct, sys
d = open("sink.wav", "rb").read()[44:]
newest = -1
for at in range(0, len(d) - 3, 4):
    left, right = struct.unpack_from("<HH", d, at)
    high = (~left ^ right) & 0xFFFF
    if not high & 0xFF:
        newest = max(newest, (high >> 8) << 16 | left)
behind = 10 * 44100 - newest
print(f"monitor delay at the key, card ppm {sys.argv[1]}: {behind} frames = {behind / 44.1:.1f} ms")
PY
  done
fi
