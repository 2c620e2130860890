#!/usr/bin/env bash
# Realtime pacing at the cost of its work: RAWTEST, RECMEAS, RECMON (monitoring to the null
# output) and LPTRAMT for SECONDS (default 60) of realtime each, all four at once, then the
# empty loop (sleep_loop) at each program's own wakeup rate, the four loops at once; ROUNDS
# rounds (default 3). Prints per program the medians of its CPU per wall second, its wakeups
# per second, the loop's CPU per wall second, their ratio, and the worst lead and lag of the
# virtual clock; then whether a realtime LPTRAMT run's port trace equals a fast one's.
# Run by hand after a build: bench/realtime_bench.sh [build] [SECONDS] [ROUNDS]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
build=$(cd "${1:-build}" && pwd)
seconds=${2:-60}
rounds=${3:-3}
cmake --build "$build" --target sleep_loop > /dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
programs="rawtest recmeas recmon lptramt"

run_programs() {
    mkdir -p rt1 rt2
    rm -f rt1/* rt2/*
    PCSIM_SPEED=realtime PCSIM_SPDIF=tone:44100 PCSIM_DRIVE_G=rt1 PCSIM_KEYS="$seconds:space" \
        PCSIM_STATS=rawtest.stats "$build/bin/rawtest" > /dev/null &
    PCSIM_SPEED=realtime PCSIM_SPDIF=tone:44100 PCSIM_DRIVE_G=rt2 \
        PCSIM_KEYS="2:space,$((seconds + 2)):space" PCSIM_STATS=recmeas.stats \
        "$build/bin/recmeas" G:TONE.WAV > /dev/null &
    PCSIM_SPEED=realtime PCSIM_SPDIF=tone:44100 PCSIM_SB=sb16,out=null \
        PCSIM_KEYS="$seconds.3:a" PCSIM_STATS=recmon.stats "$build/bin/recmon" > /dev/null &
    PCSIM_SPEED=realtime PCSIM_SPDIF=none PCSIM_LPT=board PCSIM_KEYS="$seconds:space" \
        PCSIM_STATS=lptramt.stats "$build/bin/lptramt" > /dev/null &
    wait
}

stat_of() { awk -v k="$2" '$1 == k {print $2}' "$1.stats"; }

declare -A cpu rate loop ratio lead lag
loads=()
for ((r = 0; r < rounds; ++r)); do
    run_programs
    loads+=("$(load)")
    for p in $programs; do
        rate[$p]+="$(stat_of "$p" sleeps_per_wall) "
        "$build/bin/sleep_loop" "$(stat_of "$p" sleeps_per_wall)" "$seconds" > "$p.loop" &
    done
    wait
    loads+=("$(load)")
    for p in $programs; do
        read -r e _ < "$p.loop"
        c=$(echo "$(stat_of "$p" cpu_seconds) / $(stat_of "$p" wall_seconds)" | bc -l)
        cpu[$p]+="$c "
        loop[$p]+="$e "
        ratio[$p]+="$(echo "$c / $e" | bc -l) "
        lead[$p]+="$(stat_of "$p" worst_lead_ms) "
        lag[$p]+="$(stat_of "$p" worst_lag_ms) "
    done
done

printf '%-8s %9s %9s %10s %6s %8s %8s\n' program CPU/wall wakeups/s "empty loop" ratio \
    "lead ms" "lag ms"
for p in $programs; do
    # shellcheck disable=SC2086
    printf '%-8s %8.3f%% %9.1f %9.3f%% %6.2f %8.2f %8.2f\n' "$p" \
        "$(echo "100 * $(middle ${cpu[$p]})" | bc -l)" "$(middle ${rate[$p]})" \
        "$(echo "100 * $(middle ${loop[$p]})" | bc -l)" "$(middle ${ratio[$p]})" \
        "$(middle ${lead[$p]})" "$(middle ${lag[$p]})"
done
echo "rounds $rounds of $seconds s; load (median of the rounds) $(middle "${loads[@]}")"

# The pacing window changes when LPTRAMT sleeps, never what it does: 5 s of its port trace in
# realtime against fast mode (from the same tick count: its patterns start from it).
for speed in realtime fast; do
    PCSIM_SPEED=$speed PCSIM_SPDIF=none PCSIM_LPT=board PCSIM_KEYS=5:space PCSIM_TICKS=1000 \
        PCSIM_TRACE="lptramt.$speed.trace" "$build/bin/lptramt" > /dev/null
done
if cmp -s lptramt.realtime.trace lptramt.fast.trace; then
    echo "LPTRAMT realtime against fast mode, 5 s of port trace: identical"
else
    echo "LPTRAMT realtime against fast mode, 5 s of port trace: DIFFERENT"
fi
