#!/usr/bin/env bash
# Speed of RECAMP, the imagers, a program's start and VORTA on Intel hex, each side by side
# with its yardstick, the runs taking turns (A B A B ...); every figure is a median and the
# median 1-minute load average stands beside it:
#   - RECAMP (factor 0.5) against RAWTEST, 60 s of tone:44100 in fast mode, by CPU time
#     (with --instructions also by instructions, under valgrind --tool=callgrind);
#   - SECTDUMP, SECTDMPB and SECTDMPC imaging a FAT32 volume of 100 MiB against
#     dd bs=32k copying the same bytes, by wall time (the volume in the page cache);
#   - the start of `vorta --version` and of RATEPROB without a stream against /bin/true and a
#     trivial C++ program (build/bin/turns, CPU and wall time);
#   - VORTA listing a 480 KiB random image as Intel hex and as binary (a 16 MiB listing)
#     against dd writing the same listing; the listings compared byte for byte.
#
#   bench/tools_bench.sh [--instructions] [BUILD_DIR]      (default: build; from the source root)
set -euo pipefail

instructions=0
if [ "${1:-}" = --instructions ]; then
    instructions=1
    shift
fi
build=$(cd "${1:-build}" && pwd)
bench=$(cd "$(dirname "$0")" && pwd)
for program in rawtest recamp rateprob vorta sectdump sectdmpb sectdmpc; do
    [ -x "$build/bin/$program" ] || { echo "no $build/bin/$program: build first" >&2; exit 1; }
done
cmake --build "$build" --target turns > /dev/null
mkfs=$(command -v mkfs.fat || echo /usr/sbin/mkfs.fat)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir g
source "$bench/lib.sh"
ratio() { echo "$1 / $2" | bc -l; }
ms() { echo "$1 * 1000" | bc -l; }

export PCSIM_SPEED=fast PCSIM_SB=none PCSIM_TICKS=1000
unset PCSIM_KEYS PCSIM_SPDIF PCSIM_TRACE PCSIM_STATS PCSIM_SCREEN PCSIM_DISKSPEED PCSIM_DISKFULL

echo "== RECAMP 0.5 against RAWTEST: 60 s of tone:44100, fast mode (median of 11)"
rawtestRun() { PCSIM_SPDIF=tone:44100 PCSIM_DRIVE_G=g PCSIM_KEYS=60:space "$build/bin/rawtest"; }
recampRun() {
    PCSIM_SPDIF=tone:44100 PCSIM_DRIVE_G=g PCSIM_KEYS=60:space "$build/bin/recamp" 0.5 G:AMP.WAV
}
{ read -r rw rc; read -r aw ac; read -r l; } < <(turns 11 rawtestRun recampRun)
printf 'RAWTEST %7.1f ms CPU, RECAMP %7.1f ms CPU: %5.3f x RAWTEST (wall %5.3f x)  load %s\n' \
    "$(ms "$rc")" "$(ms "$ac")" "$(ratio "$ac" "$rc")" "$(ratio "$aw" "$rw")" "$l"
if [ "$instructions" = 1 ]; then
    count() { valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 > /dev/null |
        awk '/Collected/ {print $4}'; }
    r=$(PCSIM_SPDIF=tone:44100 PCSIM_DRIVE_G=g PCSIM_KEYS=60:space count "$build/bin/rawtest")
    a=$(PCSIM_SPDIF=tone:44100 PCSIM_DRIVE_G=g PCSIM_KEYS=60:space count "$build/bin/recamp" 0.5 \
        G:AMP.WAV)
    printf 'instructions: RAWTEST %d, RECAMP %d: %5.3f x RAWTEST\n' "$r" "$a" "$(ratio "$a" "$r")"
fi

echo
echo "== the imagers against dd bs=32k: a 100 MiB FAT32 volume (median of 9)"
head -c $((100 << 20)) /dev/urandom > volume.img
"$mkfs" -F 32 volume.img > /dev/null
bytes=$(($(od -An -tu4 -j32 -N4 volume.img) * 512))
cat volume.img > /dev/null
copy() { dd if=volume.img of=OUT.IMG bs=32k count="$bytes" iflag=count_bytes 2> /dev/null; }
printf 'x\nOUT.IMG\n0\n0\n' > answers # drive X, the image's name, the whole volume
image() { PCSIM_DISK_X=volume.img "$build/bin/$1" < answers > /dev/null; }
# The rounds take turns; the old image is removed before each run, outside its time.
declare -A walls sizes
loads=()
for ((i = 0; i < 9; ++i)); do
    for program in dd sectdump sectdmpb sectdmpc; do
        rm -f OUT.IMG
        start=$EPOCHREALTIME
        if [ "$program" = dd ]; then copy; else image "$program"; fi
        end=$EPOCHREALTIME
        walls[$program]+="$(echo "$end - $start" | bc -l) "
        sizes[$program]=$(stat -c %s OUT.IMG)
        cmp -s -n "${sizes[$program]}" OUT.IMG volume.img || echo "$program: the image differs" >&2
    done
    loads+=("$(load)")
done
l=$(middle "${loads[@]}")
# shellcheck disable=SC2086
d=$(middle ${walls[dd]})
printf '%-9s %8.1f ms\n' "dd bs=32k" "$(ms "$d")"
for program in sectdump sectdmpb sectdmpc; do
    # shellcheck disable=SC2086
    w=$(middle ${walls[$program]})
    # SECTDMPC images the sectors its drive data count, a little fewer: bytes a second compared
    printf '%-9s %8.1f ms  %5.3f x the speed of dd (%d bytes)  load %s\n' "$program" "$(ms "$w")" \
        "$(echo "${sizes[$program]} * $d / ($w * $bytes)" | bc -l)" "${sizes[$program]}" "$l"
done

echo
echo "== a program's start (median of 201 rounds; x = against /bin/true)"
trivial_program
PCSIM_SPDIF=none "$build/bin/turns" 201 /bin/true -- ./trivial -- "$build/bin/vorta" --version \
    -- "$build/bin/rateprob"
echo "load $(load)"

echo
echo "== VORTA on a 480 KiB image, Intel hex and binary (16 MiB listings), against dd writing"
echo "   the same listing (median of 15)"
python3 - << 'PY'
import os
data = os.urandom(480 * 1024)
lines = []
for i in range(0, len(data), 16):
    record = bytes([16, (i >> 8) & 255, i & 255, 0]) + data[i:i + 16]
    lines.append(':' + record.hex().upper() + '%02X' % (-sum(record) & 255))
lines.append(':00000001FF')
open('R480K.HEX', 'w').write('\r\n'.join(lines) + '\r\n')
open('R480K.BIN', 'wb').write(data)
PY
PCSIM_SPDIF=none "$build/bin/vorta" R480K.HEX REFH.51 -si > /dev/null
PCSIM_SPDIF=none "$build/bin/vorta" R480K.BIN REFB.51 -s > /dev/null
ddHex() { rm -f COPY.51; dd if=REFH.51 of=COPY.51 bs=64k; }
ddBinary() { rm -f COPY.51; dd if=REFB.51 of=COPY.51 bs=64k; }
listHex() { rm -f HEX.51; PCSIM_SPDIF=none "$build/bin/vorta" R480K.HEX HEX.51 -si; }
listBinary() { rm -f BIN.51; PCSIM_SPDIF=none "$build/bin/vorta" R480K.BIN BIN.51 -s; }
{ read -r dh _; read -r h _; read -r db _; read -r b _; read -r l; } < <(turns 15 ddHex listHex \
    ddBinary listBinary)
same=identical
cmp -s HEX.51 REFH.51 && cmp -s BIN.51 REFB.51 || same=DIFFERENT
printf 'hex    %6.1f ms, dd %6.1f ms: %5.2f x dd  (%d bytes)  load %s\n' "$(ms "$h")" "$(ms "$dh")" \
    "$(ratio "$h" "$dh")" "$(stat -c %s REFH.51)" "$l"
printf 'binary %6.1f ms, dd %6.1f ms: %5.2f x dd  (%d bytes)  load %s\n' "$(ms "$b")" "$(ms "$db")" \
    "$(ratio "$b" "$db")" "$(stat -c %s REFB.51)" "$l"
echo "listings of every run against the first: $same"
