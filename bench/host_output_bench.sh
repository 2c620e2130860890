#!/usr/bin/env bash
# The Sound Blaster's host output on both sound servers: a private PulseAudio daemon and a
# private PipeWire (pipewire, wireplumber, pipewire-pulse on a session bus of their own), each
# with a null sink "speakers", as the tests' rig. On each, with a second client recording the
# sink's monitor at 10 ms latency, for `seconds` of a 1 kHz sine:
#   - RECMON monitoring it in realtime natively (out=pulse:speakers) and through alsa-lib's
#     pulse plugin (out=alsa:speakers), with the card and source at 0, +2000 and -2000 ppm;
#   - paplay --latency-msec=40 playing the same sine, for reference, and RECMON with out=null
#     (the simulated PC's own share of RECMON's figure).
# Prints the client's CPU per wall second (from its rusage), the server's over the same time
# (its processes' utime + stime from /proc) and their sum, and for RECMON the host delay and
# the resampling ratio from PCSIM_STATS, the counts, and the clicks and holes the recording
# holds after the monitor's own start; the load average beside each. With the default 30 s
# this is also the long run of the host-output tests' checks (0 clicks, holes, underruns and
# dropped frames; delay at most 50 ms, settled spread at most 10 ms).
# Needs pulseaudio, pulseaudio-utils, pipewire, pipewire-pulse, wireplumber, dbus,
# libasound2-plugins and python3.
# Run by hand after a build: bench/host_output_bench.sh [build] [seconds] [rounds]; each
# client runs `rounds` times in turns, and the medians follow.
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
pids=()
stop_server() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; --i)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  pids=()
}
cleanup() {
  stop_server
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

plugin=
for p in /usr/lib/*/alsa-lib/libasound_module_pcm_pulse.so /usr/lib/alsa-lib/libasound_module_pcm_pulse.so; do
  [ -f "$p" ] && plugin=$p && break
done
[ -n "$plugin" ] || { echo "alsa-lib's pulse plugin is not installed (libasound2-plugins)" >&2; exit 1; }
echo "autospawn = no" >client.conf
cat >asound.conf <<EOF
pcm_type.pulse { lib "$plugin" }
pcm.speakers { type pulse; device "speakers" }
EOF

python3 - "$seconds" <<'PY'
import math, struct, sys, wave
w = wave.open("SINE.WAV", "wb"); w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100)
frames = bytearray()
for i in range(int(44100 * (float(sys.argv[1]) + 5))):
    v = int(round(16000 * math.sin(2 * math.pi * 1000 * i / 44100)))
    frames += struct.pack("<hh", v, v)
w.writeframes(bytes(frames)); w.close()
PY

start_server() { # pulseaudio | pipewire
  rm -rf run home
  mkdir -p run home
  chmod 700 run
  export XDG_RUNTIME_DIR=$work/run HOME=$work/home ALSA_CONFIG_PATH=$work/asound.conf
  export PULSE_SERVER=unix:$work/run/pulse/native PULSE_CLIENTCONFIG=$work/client.conf
  local sink="module-null-sink sink_name=speakers rate=44100 format=s16le channels=2"
  if [ "$1" = pulseaudio ]; then
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes \
      "--load=$sink" --load=module-native-protocol-unix >server.log 2>&1 &
    pids=($!)
    for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  else
    export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/run/bus
    dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" >bus.log 2>&1 &
    pids=($!)
    for _ in $(seq 100); do [ -S run/bus ] && break; sleep 0.05; done
    for program in pipewire wireplumber pipewire-pulse; do
      "$program" >"$program.log" 2>&1 &
      pids+=($!)
    done
    for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
    # shellcheck disable=SC2086
    pactl load-module $sink >/dev/null
  fi
}

# The server's CPU so far, in clock ticks (the session bus is not counted).
server_ticks() {
  local total=0 pid
  for pid in "${pids[@]}"; do
    [ "$(cat "/proc/$pid/comm")" = dbus-daemon ] && continue
    total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat")))
  done
  echo "$total"
}

# client COMMAND...: runs it beside a recorder; sets client (CPU per wall second from its
# rusage), server (the same for the server) and wall.
client() {
  rm -f heard.raw
  parecord --raw -d speakers.monitor --format=s16le --rate=44100 --channels=2 \
    --latency-msec=10 heard.raw &
  local recorder=$! before after
  sleep 0.3
  before=$(server_ticks)
  read -r client wall < <(python3 - "$@" <<'PY'
import resource, subprocess, sys, time
start = time.monotonic()
subprocess.run(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
wall = time.monotonic() - start
u = resource.getrusage(resource.RUSAGE_CHILDREN)
print(f"{(u.ru_utime + u.ru_stime) / wall:.4f} {wall:.3f}")
PY
)
  after=$(server_ticks)
  server=$(awk -v t="$((after - before))" -v hz="$(getconf CLK_TCK)" -v w="$wall" \
    'BEGIN {printf "%.4f", t / hz / w}')
  sleep 0.3
  kill -INT "$recorder"
  wait "$recorder" || true
}

heard() {
  python3 - <<'PY'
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
}

stat() { awk -v name="$1" '$1 == name {print $2}' stats; }

recmon() { # ppm out
  client env PCSIM_SPEED=realtime PCSIM_SPDIF=wav:SINE.WAV,ppm="$1" PCSIM_SB=sb16,ppm="$1",out="$2" \
    PCSIM_KEYS="$seconds:a" PCSIM_STATS=stats "$bin/recmon"
  echo "  recmon $2 at $1 ppm: cpu/wall client $client + server $server" \
    "= $(awk -v a="$client" -v b="$server" 'BEGIN {printf "%.4f", a + b}') (load $(load))"
  echo "    delay $(stat sound_delay_ms) ms (settled $(stat sound_delay_min_ms)-$(stat sound_delay_max_ms))," \
    "rate $(stat sound_rate_ppm) ppm ($(stat sound_rate_min_ppm)..$(stat sound_rate_max_ppm))," \
    "worst lag $(stat worst_lag_ms) ms, underruns $(stat sound_underruns)," \
    "dropped $(stat sound_dropped_frames), silence $(stat sound_silence_frames); $(heard)"
}

paplay_40() {
  client timeout "$seconds" paplay -d speakers --latency-msec=40 SINE.WAV
  echo "  paplay --latency-msec=40: cpu/wall client $client + server $server" \
    "= $(awk -v a="$client" -v b="$server" 'BEGIN {printf "%.4f", a + b}') (load $(load)); $(heard)"
}

for kind in pulseaudio pipewire; do
  start_server "$kind"
  echo "== $kind"
  native=() alsa=() reference=() native_client=() reference_client=()
  for ((round = 0; round < rounds; ++round)); do
    recmon 0 pulse:speakers
    native+=("$(awk -v a="$client" -v b="$server" 'BEGIN {print a + b}')") native_client+=("$client")
    paplay_40
    reference+=("$(awk -v a="$client" -v b="$server" 'BEGIN {print a + b}')") reference_client+=("$client")
    recmon 0 alsa:speakers
    alsa+=("$(awk -v a="$client" -v b="$server" 'BEGIN {print a + b}')")
  done
  recmon 0 null # the simulated PC's own share: RECMON playing to nothing
  for ppm in 2000 -2000; do
    recmon "$ppm" pulse:speakers
    recmon "$ppm" alsa:speakers
  done
  n=$(middle "${native[@]}") r=$(middle "${reference[@]}") a=$(middle "${alsa[@]}")
  nc=$(middle "${native_client[@]}") rc=$(middle "${reference_client[@]}")
  echo "$kind medians over $rounds rounds (client + server): native $n, alsa $a, paplay $r;" \
    "native/paplay $(awk -v a="$n" -v b="$r" 'BEGIN {printf "%.2fx", a / b}')," \
    "client alone $(awk -v a="$nc" -v b="$rc" 'BEGIN {printf "%.2fx", a / b}')," \
    "alsa/paplay $(awk -v a="$a" -v b="$r" 'BEGIN {printf "%.2fx", a / b}')"
  stop_server
done
