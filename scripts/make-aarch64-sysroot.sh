#!/usr/bin/env bash
# Makes the arm64 sysroot of the aarch64 build in one folder (default
# build/aarch64-sysroot):
#  - LTTng-UST and the libraries it needs, from Debian's arm64 packages,
#    downloaded and unpacked with dpkg -x (not installed: the multiarch
#    install of liblttng-ust-dev:arm64 fails on a python3 dependency);
#  - lib/ -> the cross C library (/usr/aarch64-linux-gnu/lib), so that the
#    sysroot alone is the root of the target's files for qemu-aarch64 -L;
#  - GoogleTest and GoogleMock built for the target from /usr/src/googletest.
# Needs morvin_install_target_packages (scripts/setup.sh) first. Does nothing
# when the sysroot was made by this very script already.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

sysroot=$(realpath -m "${1:-build/aarch64-sysroot}")
triplet=aarch64-linux-gnu
packages=(liblttng-ust-dev liblttng-ust1 liblttng-ust-common1 liblttng-ust-ctl5 libnuma1
          liburcu-dev liburcu8 uuid-dev libuuid1)
# Packages of no architecture (headers only), which apt names without one.
all_packages=(nlohmann-json3-dev)

stamp="$sysroot/.made-by"
want=$(cat "$0" /usr/src/googletest/CMakeLists.txt | sha256sum)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  echo "== arm64 sysroot is up to date: $sysroot"
  exit 0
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
ln -s "/usr/$triplet/lib" "$sysroot/lib"

echo "== GoogleTest for $triplet"
cmake -S /usr/src/googletest -B "$sysroot.work/googletest" -G "Unix Makefiles" \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-aarch64.cmake" \
  -DMORVIN_AARCH64_SYSROOT="$sysroot" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$sysroot/usr" -DCMAKE_INSTALL_LIBDIR="lib/$triplet" \
  -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON >/dev/null
cmake --build "$sysroot.work/googletest" -j "$(morvin_jobs)" >/dev/null
cmake --install "$sysroot.work/googletest" >/dev/null

echo "$want" >"$stamp"
echo "== arm64 sysroot ready"
