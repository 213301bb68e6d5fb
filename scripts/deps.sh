#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the bench need, or
# those named as arguments. Does nothing when they are all present already.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache clang libclang-rt-14-dev
  qt6-base-dev fonts-liberation2 libgl-dev libx11-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev libgcrypt20-dev nlohmann-json3-dev
  xvfb xauth xdotool x11-utils imagemagick
  libpcsclite-dev pcscd vsmartcard-vpcd pcsc-tools libxml2-utils
)

# Named packages instead of the list above, e.g. the Windows build's.
if (($#)); then
  packages=("$@")
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}" >&2
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
