#!/usr/bin/env bash
# Speed of VORTA listing random binary images of 64 KiB and 1 MiB, end to end (machine
# start, reading, listing, file writing), with and without screen progress; the core alone
# (mcs51_core_bench); and, where Debian's d52 is installed, d52 on the same 64 KiB image.
#
#   bench/mcs51_bench.sh [BUILD_DIR]      (default: build; run from the source root)
#
# Each figure is the best of 5 runs; the listing goes to a fresh file in a scratch folder.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
source "$(cd "$(dirname "$0")" && pwd)/lib.sh"
vorta="$build/bin/vorta"
[ -x "$vorta" ] || { echo "no $vorta: build first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

head -c 65536 /dev/urandom > r64k.bin
head -c 1048576 /dev/urandom > r1m.bin

export PCSIM_SPEED=fast PCSIM_SB=none PCSIM_SPDIF=none

now() { date +%s.%N; }

# best_of COMMAND...: the shortest wall time of 5 runs, in seconds
best_of() {
    local best=999 start end took
    for _ in 1 2 3 4 5; do
        rm -f out.51 ./*.d52
        start=$(now)
        "$@" > /dev/null 2>&1
        end=$(now)
        took=$(echo "$end - $start" | bc -l)
        if (( $(echo "$took < $best" | bc -l) )); then best=$took; fi
    done
    echo "$best"
}

report() { # NAME BYTES SECONDS
    printf '%-34s %9d bytes  %8.1f ms  %7.1f MB/s of input  load %s\n' "$1" "$2" \
        "$(echo "$3 * 1000" | bc -l)" "$(echo "$2 / $3 / 1000000" | bc -l)" "$(load)"
}

for image in r64k r1m; do
    size=$(stat -c %s $image.bin)
    report "vorta $image (progress on)" "$size" "$(best_of "$vorta" $image.bin out.51 '')"
    report "vorta $image -s" "$size" "$(best_of "$vorta" $image.bin out.51 -s)"
    report "vorta $image -sbc" "$size" "$(best_of "$vorta" $image.bin out.51 -sbc)"
done
: > empty.bin
report "vorta empty image (start-up)" 0 "$(best_of "$vorta" empty.bin out.51 -s)" || true

if [ -x "$build/bin/mcs51_core_bench" ]; then
    "$build/bin/mcs51_core_bench" 65536
    "$build/bin/mcs51_core_bench" 1048576
else
    echo "(core alone: cmake --build $build --target mcs51_core_bench)"
fi

if command -v d52 > /dev/null; then
    cp r64k.bin d52in.bin
    d52Run() { rm -f ./*.d52; d52 -b -d d52in; }
    vortaRun() { rm -f out.51; "$vorta" r64k.bin out.51 -s; }
    { read -r d _; read -r v _; read -r l; } < <(turns 5 d52Run vortaRun) # medians, in turns
    report "d52 -b -d r64k (median)" 65536 "$d"
    printf 'vorta -s / d52 wall time on 64 KiB (medians, in turns): %.2f  load %s\n' \
        "$(echo "$v / $d" | bc -l)" "$l"
else
    echo "(d52 not installed: apt-get install d52)"
fi
