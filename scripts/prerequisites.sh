#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are missing; with
# --demo only those that building and running RECMEAS needs. The screen gets one line naming
# them; apt's output goes to a log, shown when the installation fails. Without root and
# without sudo it names the missing packages and stops.
# With --package those that scripts/package.sh needs: the build's, Debian's packaging tools
# and Qt for the window package.
# Usage: scripts/prerequisites.sh [--demo | --package]
set -euo pipefail
packages=(cmake g++ make libgtest-dev libasound2-dev libpulse-dev pkg-config libsamplerate0-dev
  python3)
if [ "${1:-}" = "--package" ]; then
  packages+=(dpkg-dev lintian qt6-base-dev)
  set -- --demo # and nothing of the tests' own
fi
[ "${1:-}" = "--demo" ] || packages+=(lintian)
if [ "${1:-}" != "--demo" ]; then
  packages+=(as31 dosfstools mtools qt6-base-dev fonts-liberation man-db dpkg-dev
    pulseaudio pulseaudio-utils libasound2-plugins alsa-utils pipewire pipewire-pulse wireplumber
    dbus xvfb xdotool tmux faketime)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

cannot_install() {
  {
    echo "These Debian packages are missing: ${missing[*]}"
    echo "Install them as root, then run this again:"
    echo "    apt-get install ${missing[*]}"
  } >&2
  exit 1
}

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || cannot_install
  sudo="sudo"
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
log=$(mktemp "${TMPDIR:-/tmp}/prerequisites.XXXXXX.log")
if ! { $sudo apt-get update -qq && $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"; } \
  >"$log" 2>&1 </dev/null; then
  echo "The installation failed. The end of $log:" >&2
  tail -n 40 "$log" >&2
  cannot_install
fi
rm -f "$log"
