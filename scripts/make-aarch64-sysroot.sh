#!/usr/bin/env bash
# Makes the arm64 sysroot for building for the board, in one folder:
#  - LTTng-UST and the libraries it needs, and lttng-tools' and
#    babeltrace2's libraries (with babeltrace2's plugins) that morvin trace
#    needs, from Debian's arm64 packages, downloaded and unpacked with
#    dpkg -x (not installed: the multiarch install of liblttng-ust-dev:arm64
#    fails on a python3 dependency);
#  - lib/ -> the cross C library (/usr/aarch64-linux-gnu/lib), so that the
#    sysroot alone is the root of the target's files for qemu-aarch64 -L;
#  - GoogleTest and GoogleMock built for the target from /usr/src/googletest,
#    when that is there (only this project's own tests need them).
#
#   make-aarch64-sysroot.sh [FOLDER]
#
# FOLDER defaults to build/aarch64-sysroot of the source tree. Installed
# (share/morvin/ of libmorvin's devel component, FOLDER then required) it
# makes the sysroot in which an application for the board is built: install
# libmorvin for aarch64 into FOLDER/usr, and the toolchain file installed
# with it finds the sysroot by itself (README, "Building an application for
# the board"). FOLDER must be new, empty, or made by this script: it is made
# anew.
#
# Needs Debian's cross compiler (g++-aarch64-linux-gnu) and apt knowing the
# arm64 architecture (dpkg --add-architecture arm64 && apt-get update; this
# project's scripts/setup.sh does both). Does nothing when the folder was
# made by this very script already.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# The toolchain file lies beside the installed script, in cmake/ of the
# source tree.
if [ -f "$here/toolchain-aarch64.cmake" ]; then
  toolchain=$here/toolchain-aarch64.cmake
  if [ $# -ne 1 ]; then
    echo "usage: $0 FOLDER" >&2
    exit 2
  fi
else
  toolchain=$here/../cmake/toolchain-aarch64.cmake
fi
sysroot=$(realpath -m "${1:-$here/../build/aarch64-sysroot}")
triplet=aarch64-linux-gnu
googletest=/usr/src/googletest
jobs=${MORVIN_JOBS:-$(nproc 2>/dev/null || echo 2)}
packages=(liblttng-ust-dev liblttng-ust1 liblttng-ust-common1 liblttng-ust-ctl5 libnuma1
          liburcu-dev liburcu8 uuid-dev libuuid1
          # morvin trace: the session through liblttng-ctl, the trace through
          # libbabeltrace2, and what these two load.
          liblttng-ctl-dev liblttng-ctl0 libxml2 libicu72 liblzma5 zlib1g
          libbabeltrace2-dev libbabeltrace2-0 libglib2.0-0 libpcre2-8-0 libdw1 libelf1
          libbz2-1.0)
# Packages of no architecture (headers only), which apt names without one.
all_packages=(nlohmann-json3-dev)

if [ ! -d "/usr/$triplet/lib" ]; then
  echo "error: no cross C library in /usr/$triplet/lib: install g++-aarch64-linux-gnu" >&2
  exit 1
fi
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  echo "error: apt knows no arm64 packages: dpkg --add-architecture arm64 && apt-get update" \
       "(as root)" >&2
  exit 1
fi

stamp="$sysroot/.made-by"
want=$(cat "$0" "$googletest/CMakeLists.txt" 2>/dev/null | sha256sum)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  echo "== arm64 sysroot is up to date: $sysroot"
  exit 0
fi

if [ -n "$(ls -A "$sysroot" 2>/dev/null)" ] && [ ! -f "$stamp" ]; then
  echo "error: $sysroot holds files that this script did not make; name a new folder" >&2
  exit 1
fi
echo "== arm64 sysroot: $sysroot"
rm -rf "$sysroot" "$sysroot.work"
mkdir -p "$sysroot" "$sysroot.work/debs"
trap 'rm -rf "$sysroot.work"' EXIT

(
  cd "$sysroot.work/debs"
  # As root apt drops to its own user to download, who may not write here.
  apt-get download -qq -o APT::Sandbox::User=root "${packages[@]/%/:arm64}" "${all_packages[@]}"
)
for deb in "$sysroot.work"/debs/*.deb; do
  dpkg -x "$deb" "$sysroot"
done
rm -rf "$sysroot/usr/share/doc" "$sysroot/usr/share/man"
# A few libraries (zlib, xz, bzip2) come in /lib: into /usr/lib with the
# others, as a merged-/usr install puts them, since lib/ is the cross C
# library's.
if [ -d "$sysroot/lib" ]; then
  cp -a "$sysroot/lib/." "$sysroot/usr/lib/"
  rm -rf "${sysroot:?}/lib"
fi
ln -s "/usr/$triplet/lib" "$sysroot/lib"

if [ -f "$googletest/CMakeLists.txt" ]; then
  echo "== GoogleTest for $triplet"
  cmake -S "$googletest" -B "$sysroot.work/googletest" -G "Unix Makefiles" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DMORVIN_AARCH64_SYSROOT="$sysroot" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$sysroot/usr" -DCMAKE_INSTALL_LIBDIR="lib/$triplet" \
    -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON >/dev/null
  cmake --build "$sysroot.work/googletest" -j "$jobs" >/dev/null
  cmake --install "$sysroot.work/googletest" >/dev/null
else
  echo "== no $googletest: the sysroot has no GoogleTest (only this project's tests need it)"
fi

echo "$want" >"$stamp"
echo "== arm64 sysroot ready"
