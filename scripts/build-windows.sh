#!/usr/bin/env bash
# Builds the console as the native 32-bit Windows program, with both stand-in
# DLLs, using mingw-w64: configures into BUILD_DIR (default build-win32/) and
# builds the ready bench build-win32/bench/ (copy that folder to a Windows PC
# and start emv-console.exe there) and its zip, build-win32/emv-console-win32.zip.
# Installs the cross toolchain and libgcrypt for Windows when missing. Extra
# arguments go to cmake's configure step, e.g. -DEMV_WERROR=ON. The card
# battery comes from the Linux build (built first when missing).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build-win32}
"$root/scripts/deps.sh" cmake ninja-build ccache g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix \
  libgcrypt-mingw-w64-dev nlohmann-json3-dev
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=$root
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# The card battery's cards are written by the Linux build's emv-pki: that
# bench's battery goes into the Windows bench (LINUX_BUILD_DIR, default build/).
linux_build=${LINUX_BUILD_DIR:-$root/build}
if [[ ! -f $linux_build/bench/battery/battery.txt ]]; then
  echo "build-windows.sh: building the card battery in $linux_build first" >&2
  BUILD_DIR=$linux_build BUILD_TARGETS=battery "$root/scripts/build.sh" >/dev/null
fi
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-i686.cmake" \
  -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" -DEMV_BATTERY_DIR="$linux_build/bench/battery" "${launcher[@]}" "$@"
cmake --build "$build_dir" -j"$(nproc)"
(cd "$build_dir" && cpack -G ZIP >/dev/null)
echo "Windows bench: $build_dir/bench/ (zip: $build_dir/emv-console-win32.zip)"
