#!/usr/bin/env bash
# Runs what the two Debian packages install: pcsim and every program through it, each
# program's --help and manual page, every example of every --help (each from a fresh shell in
# a folder of its own, in fast mode), and the demo's recording.
# As root, with neither package installed yet, it installs both with dpkg, runs everything as
# installed and removes them again; otherwise it unpacks them into a scratch root and runs
# from there, the examples' /usr/share/doc paths pointed into it.
# Usage: scripts/package_check.sh TOOLKIT.deb TORMIXEL.deb
set -euo pipefail
[ $# -eq 2 ] || { echo "Usage: scripts/package_check.sh TOOLKIT.deb TORMIXEL.deb" >&2; exit 2; }
toolkit_deb=$(realpath "$1")
window_deb=$(realpath "$2")
cd "$(dirname "$0")/.."
source=spdif-toolkit
window=$source-tormixel
fresh=$(mktemp -d)
installed=no
cleanup() {
  if [ $installed = yes ]; then
    dpkg --purge "$window" "$source" >"$fresh/purge.log" 2>&1 ||
      { echo "package check: removing the packages failed:" >&2; cat "$fresh/purge.log" >&2; }
  fi
  rm -rf "$fresh"
}
trap cleanup EXIT
fail() {
  echo "package check: $*" >&2
  exit 1
}

# What each package holds and needs.
version=$(dpkg-deb -f "$toolkit_deb" Version)
dpkg-deb -f "$toolkit_deb" Depends | grep -qi 'qt' && fail "$source depends on Qt"
dpkg-deb -f "$toolkit_deb" Recommends | grep -q 'libasound2.*libpulse0.*libsamplerate0' ||
  fail "$source does not recommend the sound libraries it opens"
dpkg-deb -f "$window_deb" Depends | grep -q "$source (= $version)" ||
  fail "$window does not depend on $source (= $version)"
dpkg-deb -c "$toolkit_deb" | grep -q 'tormixel' && fail "$source holds TORMIXEL's files"
# No file of the toolkit lands directly in /usr/bin but pcsim.
others=$({ dpkg-deb -c "$toolkit_deb" && dpkg-deb -c "$window_deb"; } | awk '{print $6}' |
  grep '^\./usr/bin/.' | grep -v '/pcsim$' || true)
[ -z "$others" ] || fail "on PATH besides pcsim: $others"

listed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
if [ "$(id -u)" -eq 0 ] && ! listed "$source" && ! listed "$window"; then
  dpkg -i "$toolkit_deb" "$window_deb" >"$fresh/install.log" 2>&1 ||
    { cat "$fresh/install.log" >&2; dpkg --purge "$window" "$source" >/dev/null 2>&1 || true; fail "dpkg -i failed"; }
  installed=yes
  root=""
else
  root=$fresh/root
  dpkg -x "$toolkit_deb" "$root"
  dpkg -x "$window_deb" "$root"
fi
pcsim=$root/usr/bin/pcsim
programs=$root/usr/libexec/$source
man=$root/usr/share/man
examples=/usr/share/doc/$source/examples
[ -x "$pcsim" ] || fail "no /usr/bin/pcsim"
[ "$("$pcsim" --version)" = "pcsim (S/PDIF toolkit) $version" ] || fail "pcsim --version: $("$pcsim" --version)"
"$pcsim" --list >"$fresh/list.txt" || fail "pcsim --list ended with $?"
grep -q 'not installed' "$fresh/list.txt" && fail "pcsim --list: $(grep -B1 'not installed' "$fresh/list.txt")"
for file in "$man/man1/pcsim.1.gz" "$man/man7/pcsim.7.gz" "$root/usr/share/applications/tormixel.desktop" \
  "$root/usr/share/icons/hicolor/scalable/apps/tormixel.svg" "$root/usr/share/doc/$source/copyright" \
  "$root/usr/share/doc/$window/copyright" "$root$examples/FLOPPY.IMG" "$root$examples/DEMO.HEX"; do
  [ -s "$file" ] || fail "no ${file#"$root"}"
done
grep -qx "Exec=/usr/libexec/$source/tormixel" "$root/usr/share/applications/tormixel.desktop" ||
  fail "the menu entry runs $(grep '^Exec=' "$root/usr/share/applications/tormixel.desktop")"

ran=0
for program in $(sed -n 's/^\[\([a-z0-9]*\)\]$/\1/p' docs/programs.txt); do
  [ -x "$programs/$program" ] || fail "no $program in /usr/libexec/$source"
  missing=$(ldd "$programs/$program" | grep 'not found' || true)
  [ -z "$missing" ] || fail "$program: $missing"
  [ -s "$man/man1/pcsim-$program.1.gz" ] || fail "no manual page pcsim-$program(1)"
  help=$(env -i PATH=/usr/bin:/bin "$pcsim" "$program" --help) || fail "pcsim $program --help ended with $?"
  [[ $help == "Usage: pcsim $program"* ]] || fail "pcsim $program --help said: ${help%%$'\n'*}"
  ran=$((ran + 1))
done
scripts/help_examples.sh "$pcsim" ${root:+"$root$examples"} >/dev/null || fail "an example failed"

# A fresh shell in a folder of its own: only PATH, HOME and the fast pace.
fresh_shell() { # folder command
  mkdir -p "$1/home"
  (cd "$1" && env -i HOME="$1/home" PATH="$(dirname "$pcsim"):/usr/bin:/bin" PCSIM_SPEED=fast \
    timeout --preserve-status -s TERM 120 setsid -w bash -c "$2") </dev/null >"$1/run.log" 2>&1
}

# The demo's recording, from a folder of its own
status=0
fresh_shell "$fresh/demo" "mkdir -p out && PCSIM_DRIVE_R=out PCSIM_SPDIF=tone:44100 PCSIM_KEYS=2:space,12:space pcsim recmeas R:TONE.WAV" ||
  status=$?
[ $status -eq 0 ] || fail "recmeas ended with $status: $(tail -n 3 "$fresh/demo/run.log")"
wav=$fresh/demo/out/TONE.WAV
[ "$(head -c 4 "$wav")" = RIFF ] || fail "out/TONE.WAV is no WAV file"
size=$(stat -c %s "$wav")
[ "$size" -gt 1000000 ] || fail "out/TONE.WAV holds only $size bytes"
if [ $installed = yes ]; then
  where="installed with dpkg (and removed again)"
  [ "$(man -w pcsim recmeas 2>/dev/null)" = /usr/share/man/man1/pcsim-recmeas.1.gz ] ||
    fail "man pcsim recmeas finds $(man -w pcsim recmeas 2>&1)"
else
  where="unpacked into a scratch root"
fi
echo "The packages, $where: pcsim runs the $ran programs, each --help example ran, RECMEAS recorded $size bytes."
