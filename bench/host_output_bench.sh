#!/usr/bin/env bash
# The Sound Blaster's host output on a sound server: RECMON monitoring a 1 kHz sine for 30 s
# in realtime, once with out=null and once through a private PulseAudio daemon (a null sink
# reached through alsa-lib's pulse plugin, as the tests' rig), with the card and source at
# 0, +2000 and -2000 ppm. Prints CPU per wall second of both and their ratio, the host delay
# (device plus queue) and the resampling ratio from PCSIM_STATS, the virtual clock's worst
# lag, and the clicks and holes a recording of the speakers' monitor holds after the
# monitor's own start; the machine's load average beside each. For reference, the CPU of
# aplay alone playing the sine through the same device at a few buffer and period sizes: what
# alsa-lib's pulse plugin costs by itself, whatever the program does.
# Needs pulseaudio, pulseaudio-utils, libasound2-plugins, alsa-utils and python3.
# Run by hand after a build: bench/host_output_bench.sh [build] [seconds] [rounds]; each
# clock runs `rounds` times in turns (null, sound server, null, ...), and the median ratio
# follows.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/lib.sh
source "$here/lib.sh"
build=${1:-build}
seconds=${2:-30}
rounds=${3:-3}
cmake --build "$build" --target recmon >/dev/null
bin=$(cd "$build/bin" && pwd)
work=$(mktemp -d)
daemon=
cleanup() {
  if [ -n "$daemon" ]; then kill "$daemon" 2>/dev/null; wait "$daemon" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

plugin=
for p in /usr/lib/*/alsa-lib/libasound_module_pcm_pulse.so /usr/lib/alsa-lib/libasound_module_pcm_pulse.so; do
  [ -f "$p" ] && plugin=$p && break
done
[ -n "$plugin" ] || { echo "alsa-lib's pulse plugin is not installed (libasound2-plugins)" >&2; exit 1; }
mkdir -p run home
chmod 700 run
export XDG_RUNTIME_DIR=$work/run HOME=$work/home ALSA_CONFIG_PATH=$work/asound.conf
export PULSE_SERVER=unix:$work/run/pulse/native PULSE_CLIENTCONFIG=$work/client.conf
echo "autospawn = no" >client.conf
cat >asound.conf <<EOF
pcm_type.pulse { lib "$plugin" }
pcm.speakers { type pulse; device "speakers" }
EOF
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes \
  "--load=module-null-sink sink_name=speakers rate=44100 format=s16le channels=2" \
  --load=module-native-protocol-unix >daemon.log 2>&1 &
daemon=$!
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done

python3 - "$seconds" <<'PY'
import math, struct, sys, wave
w = wave.open("SINE.WAV", "wb"); w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100)
frames = bytearray()
for i in range(int(44100 * (float(sys.argv[1]) + 5))):
    v = int(round(16000 * math.sin(2 * math.pi * 1000 * i / 44100)))
    frames += struct.pack("<hh", v, v)
w.writeframes(bytes(frames)); w.close()
PY

stat() { awk -v name="$1" '$1 == name {print $2}' stats; }

run() { # ppm out
  PCSIM_SPEED=realtime PCSIM_SPDIF=wav:SINE.WAV,ppm=$1 PCSIM_SB=sb16,ppm=$1,out=$2 \
    PCSIM_KEYS=$seconds:a PCSIM_STATS=stats "$bin/recmon" </dev/null >/dev/null
}

round_at() { # ppm: one run with out=null, then one on the sound server
  local ppm=$1
  run "$ppm" null
  null_cpu=$(stat cpu_per_wall) null_load=$(load)
  rm -f heard.raw
  parecord --raw -d speakers.monitor --format=s16le --rate=44100 --channels=2 \
    --latency-msec=10 heard.raw &
  recorder=$!
  sleep 0.3
  run "$ppm" alsa:speakers
  sleep 0.3
  kill -INT "$recorder"; wait "$recorder" || true
  heard=$(python3 - <<'PY'
import math, struct
d = open("heard.raw", "rb").read()
s = struct.unpack("<%dh" % (len(d) // 2), d[: len(d) // 2 * 2])
n = len(s) // 2
silent = lambda i: s[2 * i] == 0 and s[2 * i + 1] == 0
start = next((i for i in range(n) if not silent(i)), n)
end = n
while end > start and silent(end - 1):
    end -= 1
first, last = start + 44100 // 4, end - 44100 // 20   # after the monitor's own start
steep = 2 * math.pi * 1000 / 44100 * 16000 * 1.05 + 2
clicks = holes = run = 0
for i in range(first, last):
    if silent(i):
        run += 1
        continue
    holes += run >= 32
    run = 0
    if i > first and not silent(i - 1) and max(abs(s[2 * i] - s[2 * i - 2]), abs(s[2 * i + 1] - s[2 * i - 1])) > steep:
        clicks += 1
print(f"{(last - first) / 44100:.1f} s heard: {clicks} clicks, {holes} holes")
PY
)
  alsa_cpu=$(stat cpu_per_wall)
  echo "ppm $ppm: cpu/wall null $null_cpu (load $null_load), sound server $alsa_cpu (load $(load))" \
    "($(awk -v a="$alsa_cpu" -v b="$null_cpu" 'BEGIN {printf "%.2fx", (b > 0 ? a / b : 0)}'))"
  echo "  delay $(stat sound_delay_ms) ms (settled $(stat sound_delay_min_ms)-$(stat sound_delay_max_ms))," \
    "rate $(stat sound_rate_ppm) ppm ($(stat sound_rate_min_ppm)..$(stat sound_rate_max_ppm))," \
    "worst lag $(stat worst_lag_ms) ms, underruns $(stat sound_underruns)," \
    "dropped $(stat sound_dropped_frames), unplayed $(stat sound_unplayed_frames)"
  echo "  $heard"
  ratio=$(awk -v a="$alsa_cpu" -v b="$null_cpu" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}')
}

for ppm in 0 2000 -2000; do
  ratios=()
  for ((round = 0; round < rounds; ++round)); do
    round_at "$ppm"
    ratios+=("$ratio")
  done
  echo "ppm $ppm: median ratio $(middle "${ratios[@]}")x over $rounds rounds"
done

# aplay alone: CPU per wall second from its rusage.
# 25 ms in three periods is what the output asks for; the plugin takes no fewer periods.
for sizes in 25000:6250 25000:8333 30000:10000 40000:13333; do
  echo "aplay buffer ${sizes%:*} us, period ${sizes#*:} us: cpu/wall" \
    "$(python3 - "${sizes%:*}" "${sizes#*:}" "$seconds" <<'PY'
import resource, subprocess, sys, time
start = time.monotonic()
subprocess.run(["aplay", "-q", "-D", "speakers", "--buffer-time=" + sys.argv[1],
                "--period-time=" + sys.argv[2], "-d", sys.argv[3], "SINE.WAV"], check=True)
wall = time.monotonic() - start
u = resource.getrusage(resource.RUSAGE_CHILDREN)
print(f"{(u.ru_utime + u.ru_stime) / wall:.4f}")
PY
)" "(load $(load))"
done
