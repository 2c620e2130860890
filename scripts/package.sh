#!/usr/bin/env bash
# Builds the toolkit's two Debian packages from one build:
#   spdif-toolkit           pcsim, the fourteen command-line programs, their manual pages,
#                           pcsim(1) and pcsim(7), the example files and NEWS; no Qt
#   spdif-toolkit-tormixel  TORMIXEL with its manual page, menu entry and icon
# Installs the Debian packages it needs first (or names them and stops, without root or sudo),
# checks both packages with lintian and prints their paths, one a line, as its last two lines.
# Usage: scripts/package.sh [BUILD_DIR]   (everything else goes to standard error)
#   Without BUILD_DIR it configures build-package with Debian's build flags and builds the
#   packaged targets only; with one (an existing build, as in CI) it packages that build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-}
jobs=${JOBS:-$(nproc)}
scripts/prerequisites.sh --package >&2

if [ -z "$build" ]; then
  build=build-package
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
  # The system's shared C++ runtime, as a distribution's packages use it.
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOOLKIT_WERROR=ON \
    -DTOOLKIT_STATIC_CXX_RUNTIME=OFF \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    >/dev/null
fi
cmake --build "$build" -j "$jobs" --target installed >&2

source=spdif-toolkit
window=$source-tormixel
programs=/usr/libexec/$source
maintainer="S/PDIF toolkit developers <spdif-toolkit@example.org>"
# The version as the build has it, from CMakeLists.txt's project().
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "package.sh: no version in $build/CMakeCache.txt" >&2; exit 1; }
arch=$(dpkg --print-architecture)
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
changelog=$stage/changelog
python3 docs/make_docs.py changelog "$version" NEWS "$source" "$maintainer" >"$changelog"

# Each package's files, installed by its component.
install_component() { # component folder
  DESTDIR=$2 cmake --install "$build" --prefix /usr --component "$1" >/dev/null
}
install_component toolkit "$stage/$source"
install_component tormixel "$stage/$window"
for program in $(sed -n 's/^\[\([a-z0-9]*\)\]$/\1/p' docs/programs.txt); do
  pkg=$stage/$source
  [ "$program" = tormixel ] && pkg=$stage/$window
  [ -x "$pkg$programs/$program" ] || {
    echo "package.sh: $program was not built (TORMIXEL needs Qt 6 Widgets: qt6-base-dev)" >&2
    exit 1
  }
done
[ -x "$stage/$source/usr/bin/pcsim" ] || { echo "package.sh: pcsim was not built" >&2; exit 1; }

# The rest of a package around its files: documentation, control file, checksums.
finish() { # package depends description-file [recommends]
  local name=$1 pkg=$stage/$1 depends=$2 recommends=${4:-}
  local executables
  mapfile -t executables < <(find "$pkg/usr" -type f \( -path "$pkg/usr/bin/*" -o -path "$pkg$programs/*" \))
  strip --strip-unneeded --remove-section=.comment --remove-section=.note "${executables[@]}"
  gzip -9n "$pkg"/usr/share/man/man*/*
  local doc=$pkg/usr/share/doc/$name
  mkdir -p "$doc"
  cat >"$doc/copyright" <<EOF
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: $source
Comment: The toolkit's sources carry no licence statement; this package is for local use.

Files: *
Copyright: $(date -u +%Y -d @"$epoch") the S/PDIF toolkit's developers
License: custom
 No licence has been granted for redistribution.
EOF
  gzip -9n <"$changelog" >"$doc/changelog.gz"

  # Shared-library dependencies as dpkg-shlibdeps finds them, from a scratch debian/control.
  local shlib=$stage/shlib-$name
  mkdir -p "$shlib/debian"
  printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$source" "$name" >"$shlib/debian/control"
  local shlibs
  shlibs=$(cd "$shlib" && dpkg-shlibdeps -O "${executables[@]}" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
  [ -n "$shlibs" ] || { echo "package.sh: dpkg-shlibdeps found no dependencies" >&2; exit 1; }

  mkdir -p "$pkg/DEBIAN"
  (cd "$pkg" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$pkg/DEBIAN/md5sums"
  local size
  size=$(du -sk --exclude=DEBIAN "$pkg" | cut -f1)
  {
    echo "Package: $name"
    echo "Source: $source"
    echo "Version: $version"
    echo "Architecture: $arch"
    echo "Maintainer: $maintainer"
    echo "Installed-Size: $size"
    echo "Depends: ${depends:+$depends, }$shlibs"
    [ -z "$recommends" ] || echo "Recommends: $recommends"
    echo "Section: sound"
    echo "Priority: optional"
    cat "$3"
  } >"$pkg/DEBIAN/control"
  find "$pkg" -type d -exec chmod 0755 {} +
  find "$pkg/usr" -type f -exec chmod 0644 {} +
  chmod 0755 "${executables[@]}"
  chmod 0644 "$pkg/DEBIAN/control" "$pkg/DEBIAN/md5sums"
  mkdir -p out
  local deb=$root/out/${name}_${version}_${arch}.deb
  dpkg-deb --root-owner-group -Zxz --build "$pkg" "$deb" >/dev/null
  lintian --fail-on error,warning "$deb" >&2
  debs+=("$deb")
}

debs=()
cat >"$stage/toolkit.txt" <<EOF
Description: recorders and tools around an S/PDIF receiver card on a simulated PC
 DOS-era programs rebuilt for Linux: recorders that measure the incoming
 sample rate, monitor the stream through a Sound Blaster 16 and write WAV
 files, utilities around the card and its files, a parallel-port memory
 tester, a disk sector imager and an MCS-51 disassembler. Behind them stands
 a simulated PC, set with PCSIM_* environment variables (see pcsim(7)); live
 input, sound output, the parallel port and block devices reach the host's
 equipment.
 .
 Every program runs through one command, pcsim ("pcsim recmeas R:TONE.WAV";
 "pcsim --list" names them). The window recorder TORMIXEL is in the package
 $window.
EOF
cat >"$stage/window.txt" <<EOF
Description: window recorder for an S/PDIF receiver card on a simulated PC
 TORMIXEL records the simulated receiver card's stream into a WAV file chosen
 in a save dialog and plays it back, in one Qt window. It runs on the same
 simulated PC as the programs of $source ("pcsim tormixel", or
 its menu entry).
EOF
# The sound libraries are opened when a program first plays or captures sound, so
# dpkg-shlibdeps cannot see them; without them the programs run and say what is missing.
sound_libraries="libasound2, libpulse0, libsamplerate0"
finish "$source" "" "$stage/toolkit.txt" "$sound_libraries"
finish "$window" "$source (= $version)" "$stage/window.txt" "$sound_libraries"
printf '%s\n' "${debs[@]}"
