#!/usr/bin/env bash
# Speed of the toolkit against its limits, side by side, in one run:
#   - the floor model (bench/floor_model.cpp) and RAWTEST, 60 s and 600 s at 44100 and 48000,
#     their files compared byte for byte;
#   - RECMEAS recording 600 s at 44100 and 48000, against the same floor;
#   - RAWTEST, RECMEAS, RECMON's monitor and LPTRAMT for 60 s in realtime mode: CPU per wall
#     second, wakeups per second, worst lead and lag of the virtual clock, beside an empty loop
#     sleeping as often; the traces of realtime and fast runs compared;
#   - the start of a run that does nothing (VORTA on an empty image, RAWTEST with a key at
#     0 s) against a trivial C++ program's start;
#   - VORTA and QUENTAR listing a 1 MiB random image against dd writing the same listing to
#     the same folder;
#   - VORTA on 64 KiB against d52 -d -b, when d52 is installed.
# Every figure is a median of several runs; ratios are of medians. The runs of a comparison
# take turns (A B A B ...), and the median 1-minute load average over them stands beside the
# figures. The capture runs are timed twice, by the wall clock and by the CPU time they used
# (user + system): on a shared machine the second is the steadier.
#
#   bench/speed_bench.sh [BUILD_DIR]      (default: build; run from the source root)
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
bench=$(cd "$(dirname "$0")" && pwd)
for program in rawtest recmeas recmon lptramt vorta quentar; do
    [ -x "$build/bin/$program" ] || { echo "no $build/bin/$program: build first" >&2; exit 1; }
done
cmake --build "$build" --target floor_model sleep_loop > /dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir g

export PCSIM_SPEED=fast PCSIM_SB=none PCSIM_TICKS=1000
unset PCSIM_KEYS PCSIM_SPDIF PCSIM_TRACE PCSIM_STATS PCSIM_SCREEN PCSIM_DISKSPEED PCSIM_DISKFULL

source "$bench/lib.sh"
ratio() { echo "$1 / $2" | bc -l; }
ms() { echo "$1 * 1000" | bc -l; }

echo "== capture: floor model and RAWTEST (fast mode, tone source; x = virtual seconds per second)"
printf '%-16s %9s %9s %8s %8s %6s   %9s %9s %8s %8s %6s  %-9s %5s\n' run "floor ms" "RAWTEST" \
    "floor x" "RAWTEST" ratio "floor cpu" "RAWTEST" "floor x" "RAWTEST" ratio file load
floorRun() { "$build/bin/floor_model" "$rate" 0 0 "$seconds" floor.raw; }
rawtestRun() {
    PCSIM_SPDIF=tone:$rate PCSIM_DRIVE_G=g PCSIM_KEYS=$seconds:space "$build/bin/rawtest"
}
for rate in 44100 48000; do
    for seconds in 60 600; do
        runs=5
        [ "$seconds" -gt 100 ] && runs=3
        { read -r f fc; read -r r rc; read -r l; } < <(turns $runs floorRun rawtestRun)
        same=identical
        cmp -s floor.raw g/TEST.RAW || same=DIFFERENT
        printf '%-16s %9.1f %9.1f %8.0f %8.0f %6.2f   %9.1f %9.1f %8.0f %8.0f %6.2f  %-9s %5s\n' \
            "tone:$rate ${seconds} s" "$(ms "$f")" "$(ms "$r")" "$(ratio "$seconds" "$f")" \
            "$(ratio "$seconds" "$r")" "$(ratio "$r" "$f")" "$(ms "$fc")" "$(ms "$rc")" \
            "$(ratio "$seconds" "$fc")" "$(ratio "$seconds" "$rc")" "$(ratio "$rc" "$fc")" \
            "$same" "$l"
    done
done

# The model does RAWTEST's work access for access: the port traces of a short run agree.
"$build/bin/floor_model" 48000 -80 1 3 floor.raw floor.trace > /dev/null
PCSIM_SPDIF=tone:48000,ppm=-80,first=right PCSIM_DRIVE_G=g PCSIM_KEYS=3:space \
    PCSIM_TRACE=rawtest.trace "$build/bin/rawtest" > /dev/null
if cmp -s floor.trace rawtest.trace && cmp -s floor.raw g/TEST.RAW; then
    echo "port trace and file of 3 s at 48000, ppm=-80, first=right: identical"
else
    echo "port trace or file of 3 s at 48000, ppm=-80, first=right: DIFFERENT"
fi
rm -f floor.trace rawtest.trace

echo
echo "== RECMEAS: 600 s recorded (start key at 2 s), against the RAWTEST floor of 600 s"
printf '%-16s %9s %9s %8s %6s   %9s %9s %8s %6s  %5s\n' run "floor ms" "RECMEAS" "RECMEAS x" \
    ratio "floor cpu" "RECMEAS" "RECMEAS x" ratio load
recmeasRun() {
    PCSIM_SPDIF=tone:$rate PCSIM_DRIVE_G=g PCSIM_KEYS=2:space,602:space \
        "$build/bin/recmeas" G:TONE.WAV
}
seconds=600
for rate in 44100 48000; do
    { read -r f fc; read -r r rc; read -r l; } < <(turns 3 floorRun recmeasRun)
    printf '%-16s %9.1f %9.1f %8.0f %6.2f   %9.1f %9.1f %8.0f %6.2f  %5s\n' "tone:$rate 600 s" \
        "$(ms "$f")" "$(ms "$r")" "$(ratio 602 "$r")" "$(ratio "$r" "$f")" "$(ms "$fc")" \
        "$(ms "$rc")" "$(ratio 602 "$rc")" "$(ratio "$rc" "$fc")" "$l"
done

echo
echo "== realtime: 60 s of tone:44100 side by side (RAWTEST, RECMEAS, RECMON monitoring, LPTRAMT),"
echo "   then empty loops sleeping as often as each, side by side: wakeups are the host sleeps"
echo "   of the pacing (sleeps) and the process's voluntary context switches (switches)"
mkdir -p rt1 rt2
PCSIM_SPEED=realtime PCSIM_SPDIF=tone:44100 PCSIM_DRIVE_G=rt1 PCSIM_KEYS=60:space \
    PCSIM_STATS=rawtest.stats "$build/bin/rawtest" > /dev/null &
PCSIM_SPEED=realtime PCSIM_SPDIF=tone:44100 PCSIM_DRIVE_G=rt2 PCSIM_KEYS=2:space,62:space \
    PCSIM_STATS=recmeas.stats "$build/bin/recmeas" G:TONE.WAV > /dev/null &
PCSIM_SPEED=realtime PCSIM_SPDIF=tone:44100 PCSIM_SB=sb16,out=null PCSIM_KEYS=61.3:a \
    PCSIM_STATS=recmon.stats "$build/bin/recmon" > /dev/null &
PCSIM_SPEED=realtime PCSIM_SPDIF=none PCSIM_LPT=board PCSIM_KEYS=60:space \
    PCSIM_STATS=lptramt.stats "$build/bin/lptramt" > /dev/null &
wait
l=$(load)
programs="rawtest recmeas recmon lptramt"
for program in $programs; do
    rate=$(awk '$1 == "sleeps_per_wall" {print ($2 > 1 ? $2 : 1)}' "$program.stats")
    "$build/bin/sleep_loop" "$rate" 60 > "$program.loop" &
done
wait
le=$(load)
printf '%-8s %9s %9s %9s %10s %7s %9s %9s %6s %6s\n' program "CPU/wall" sleeps/s switches/s \
    "empty loop" ratio "lead ms" "lag ms" load "load*"
for program in $programs; do
    read -r loopCpu _ < "$program.loop"
    awk -v p="$program" -v l="$l" -v le="$le" -v e="$loopCpu" '{v[$1] = $2} END {
        printf "%-8s %8.3f%% %9.1f %10.1f %9.3f%% %7.2f %9.2f %9.2f %6s %6s\n", p,
            100 * v["cpu_per_wall"], v["sleeps_per_wall"],
            v["voluntary_switches"] / v["wall_seconds"], 100 * e, v["cpu_per_wall"] / e,
            v["worst_lead_ms"], v["worst_lag_ms"], l, le}' "$program.stats"
done
echo "(load*: at the end of the empty loops)"

# Realtime runs the same machine as fast mode: the port traces and files of 5 s agree.
same=identical
for speed in realtime fast; do
    mkdir -p "tr$speed"
    PCSIM_SPEED=$speed PCSIM_SPDIF=tone:44100 PCSIM_DRIVE_G="tr$speed" PCSIM_KEYS=5:space \
        PCSIM_TRACE="rawtest.$speed.trace" "$build/bin/rawtest" > /dev/null &
    PCSIM_SPEED=$speed PCSIM_SPDIF=tone:44100 PCSIM_SB=sb16,out=wav:"mon.$speed.wav" \
        PCSIM_KEYS=6.3:a PCSIM_TRACE="recmon.$speed.trace" "$build/bin/recmon" > /dev/null &
    wait
done
cmp -s rawtest.realtime.trace rawtest.fast.trace || same=DIFFERENT
cmp -s trrealtime/TEST.RAW trfast/TEST.RAW || same=DIFFERENT
cmp -s recmon.realtime.trace recmon.fast.trace || same=DIFFERENT
cmp -s mon.realtime.wav mon.fast.wav || same=DIFFERENT
echo "realtime against fast mode, 5 s of RAWTEST and RECMON (traces, file, WAV sink): $same"
rm -f ./*.trace mon.*.wav

echo
echo "== start-up: a run that does nothing, against a trivial C++ program (median of 51)"
trivial_program
: > EMPTY.BIN
trivialRun() { ./trivial; }
vortaEmptyRun() { PCSIM_SPDIF=none "$build/bin/vorta" EMPTY.BIN EMPTY.51 -s; }
rawtestEmptyRun() { PCSIM_SPDIF=tone:44100 PCSIM_DRIVE_G=g PCSIM_KEYS=0:space "$build/bin/rawtest"; }
{ read -r t _; read -r v _; read -r r _; read -r l; } < <(turns 51 trivialRun vortaEmptyRun \
    rawtestEmptyRun)
printf '%-34s %8.2f ms                  load %s\n' "trivial C++ program" "$(ms "$t")" "$l"
printf '%-34s %8.2f ms  %5.2f x trivial  load %s\n' "vorta, empty image" "$(ms "$v")" \
    "$(ratio "$v" "$t")" "$l"
printf '%-34s %8.2f ms  %5.2f x trivial  load %s\n' "rawtest, key at 0 s" "$(ms "$r")" \
    "$(ratio "$r" "$t")" "$l"

echo
echo "== listing a 1 MiB random image to a file, against dd writing the same listing (median of 15,"
echo "   dd, VORTA and QUENTAR taking turns, so that a busy spell of the machine meets all three)"
head -c 1048576 /dev/urandom > R1M.BIN
head -c 65536 R1M.BIN > R64K.BIN
PCSIM_SPDIF=none "$build/bin/vorta" R1M.BIN REF.51 -s > /dev/null
# took COMMAND...: one run's wall time in seconds; output to /dev/null
took() {
    local start=$EPOCHREALTIME
    "$@" > /dev/null 2>&1
    echo "$EPOCHREALTIME - $start" | bc -l
}
ddTimes=() vortaTimes=() quentarTimes=() loads=()
for ((i = 0; i < 15; ++i)); do
    rm -f COPY.51 OUT.51 OUTQ.51
    ddTimes+=("$(took dd if=REF.51 of=COPY.51 bs=64k)")
    vortaTimes+=("$(PCSIM_SPDIF=none took "$build/bin/vorta" R1M.BIN OUT.51 -s)")
    quentarTimes+=("$(PCSIM_SPDIF=none took "$build/bin/quentar" R1M.BIN OUTQ.51 -s)")
    loads+=("$(load)")
done
l=$(middle "${loads[@]}")
d=$(middle "${ddTimes[@]}")
cmp -s OUT.51 REF.51 || echo "vorta: listings of the same image differ" >&2
for program in vorta quentar; do
    if [ "$program" = vorta ]; then v=$(middle "${vortaTimes[@]}") out=OUT.51; else
        v=$(middle "${quentarTimes[@]}") out=OUTQ.51; fi
    printf '%-8s %9d bytes of listing: %8.1f ms, dd %8.1f ms, %5.2f x dd  load %s\n' \
        "$program" "$(stat -c %s $out)" "$(ms "$v")" "$(ms "$d")" "$(ratio "$v" "$d")" "$l"
done

echo
if command -v d52 > /dev/null; then
    cp R64K.BIN d52in.bin
    d52Run() { rm -f d52in.d52; d52 -d -b d52in; }
    vorta64Run() { rm -f OUT.51; PCSIM_SPDIF=none "$build/bin/vorta" R64K.BIN OUT.51 -s; }
    { read -r d _; read -r v _; read -r l; } < <(turns 9 d52Run vorta64Run)
    printf 'vorta 64 KiB %.1f ms, d52 -d -b %.1f ms: %.2f x d52  load %s\n' "$(ms "$v")" \
        "$(ms "$d")" "$(ratio "$v" "$d")" "$l"
else
    echo "(d52 not installed: no comparison with it)"
fi
