#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are missing. Without
# root and without sudo it names the missing packages and stops.
set -euo pipefail
packages=(cmake g++ make libgtest-dev libasound2-dev python3 as31 dosfstools mtools qt6-base-dev
  fonts-liberation pulseaudio pulseaudio-utils libasound2-plugins alsa-utils pkg-config libsamplerate0-dev)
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
$sudo apt-get update -qq || cannot_install
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" || cannot_install
