#!/usr/bin/env bash
# Unpacks the Debian package into a fresh folder and runs what it installed: --help of every
# program, and the demo's recording with the installed RECMEAS in fast mode.
# Usage: scripts/package_check.sh PACKAGE.deb
set -euo pipefail
deb=$(realpath "$1")
cd "$(dirname "$0")/.."
fresh=$(mktemp -d)
trap 'rm -rf "$fresh"' EXIT
dpkg -x "$deb" "$fresh/root"
bin=$fresh/root/usr/bin
fail() {
  echo "package check: $*" >&2
  exit 1
}

for program in $(sed -n 's/^\[\([a-z0-9]*\)\]$/\1/p' docs/programs.txt); do
  [ -x "$bin/$program" ] || fail "no $program in /usr/bin"
  missing=$(ldd "$bin/$program" | grep 'not found' || true)
  [ -z "$missing" ] || fail "$program: $missing"
  first=$(env -i PATH=/usr/bin:/bin "$bin/$program" --help | head -n 1)
  [[ $first == "Usage: $program"* ]] || fail "$program --help said: $first"
  [ -s "$fresh/root/usr/share/man/man1/$program.1.gz" ] || fail "no manual page for $program"
done
for file in usr/share/man/man7/pcsim.7.gz usr/share/applications/tormixel.desktop \
  usr/share/icons/hicolor/scalable/apps/tormixel.svg usr/share/doc/spdif-toolkit/copyright; do
  [ -s "$fresh/root/$file" ] || fail "no /$file"
done

# The demo's recording, from a folder of its own
mkdir -p "$fresh/run/out"
(cd "$fresh/run" && PCSIM_SPEED=fast PCSIM_DRIVE_R=out PCSIM_SPDIF=tone:44100 \
  PCSIM_KEYS=2:space,12:space "$bin/recmeas" R:TONE.WAV >recmeas.log) ||
  fail "recmeas ended with $?: $(tail -n 3 "$fresh/run/recmeas.log")"
wav=$fresh/run/out/TONE.WAV
[ "$(head -c 4 "$wav")" = RIFF ] || fail "out/TONE.WAV is no WAV file"
size=$(stat -c %s "$wav")
[ "$size" -gt 1000000 ] || fail "out/TONE.WAV holds only $size bytes"
echo "The package installs $(ls "$bin" | wc -l) programs; each answers --help, and RECMEAS recorded $size bytes."
