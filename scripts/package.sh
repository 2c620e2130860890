#!/usr/bin/env bash
# Builds the Debian package of the toolkit: the fifteen programs, their manual pages and
# pcsim(7), TORMIXEL's desktop entry and icon. Prints the package's path on its last line.
# Usage: scripts/package.sh [BUILD_DIR]   (the build's output goes to standard error)
#   Without BUILD_DIR it configures build-package with Debian's build flags and builds the
#   packaged targets only; with one (an existing build, as in CI) it packages that build.
# lintian checks the package when it is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-}
jobs=${JOBS:-$(nproc)}

if [ -z "$build" ]; then
  build=build-package
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOOLKIT_WERROR=ON \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    >/dev/null
fi
cmake --build "$build" -j "$jobs" --target installed >&2

name=spdif-toolkit
version=$(sed -n 's/^project(spdif_toolkit VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
pkg=$stage/pkg
DESTDIR=$pkg cmake --install "$build" --prefix /usr >/dev/null

for program in $(sed -n 's/^\[\([a-z0-9]*\)\]$/\1/p' docs/programs.txt); do
  [ -x "$pkg/usr/bin/$program" ] || { echo "package.sh: $program was not built" >&2; exit 1; }
done
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$pkg"/usr/bin/*
gzip -9n "$pkg"/usr/share/man/man*/*

doc=$pkg/usr/share/doc/$name
mkdir -p "$doc"
cat >"$doc/copyright" <<EOF
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: $name
Comment: The toolkit's sources carry no licence statement; this package is for local use.

Files: *
Copyright: $(date -u +%Y -d @"$epoch") the S/PDIF toolkit's developers
License: custom
 No licence has been granted for redistribution.
EOF
{
  echo "$name ($version) unstable; urgency=medium"
  echo
  echo "  * Package of the toolkit's programs, manual pages and desktop entry."
  echo
  echo " -- S/PDIF toolkit developers <spdif-toolkit@example.org>  $(date -u -R -d @"$epoch")"
} | gzip -9n >"$doc/changelog.gz"

# Shared-library dependencies as dpkg-shlibdeps finds them, from a scratch debian/control.
shlib=$stage/shlib
mkdir -p "$shlib/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$name" "$name" >"$shlib/debian/control"
depends=$(cd "$shlib" && dpkg-shlibdeps -O "$pkg"/usr/bin/* 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "package.sh: dpkg-shlibdeps found no dependencies" >&2; exit 1; }

mkdir -p "$pkg/DEBIAN"
(cd "$pkg" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$pkg/DEBIAN/md5sums"
size=$(du -sk --exclude=DEBIAN "$pkg" | cut -f1)
cat >"$pkg/DEBIAN/control" <<EOF
Package: $name
Version: $version
Architecture: $arch
Maintainer: S/PDIF toolkit developers <spdif-toolkit@example.org>
Installed-Size: $size
Depends: $depends
Section: sound
Priority: optional
Description: recorders and tools around an S/PDIF receiver card on a simulated PC
 DOS-era programs rebuilt for Linux: recorders that measure the incoming
 sample rate, monitor the stream through a Sound Blaster 16 and write WAV
 files, utilities around the card and its files, a parallel-port memory
 tester, a disk sector imager, an MCS-51 disassembler and the window
 recorder TORMIXEL. Behind them stands a simulated PC, set with PCSIM_*
 environment variables (see pcsim(7)); live input, sound output, the
 parallel port and block devices reach the host's equipment.
EOF
find "$pkg" -type d -exec chmod 0755 {} +
find "$pkg/usr" -type f -exec chmod 0644 {} +
chmod 0755 "$pkg"/usr/bin/*
chmod 0644 "$pkg/DEBIAN/control" "$pkg/DEBIAN/md5sums"

mkdir -p out
deb=$root/out/${name}_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$pkg" "$deb" >/dev/null
if command -v lintian >/dev/null 2>&1; then
  lintian --fail-on error,warning "$deb" >&2
fi
echo "$deb"
