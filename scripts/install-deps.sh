#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running the installer need.
# Safe to run again: it only calls apt-get when a package is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libcurl4-openssl-dev libssl-dev openssl zlib1g-dev curl
  libboost-dev libboost-filesystem-dev libboost-system-dev
  libgoogle-glog-dev nlohmann-json3-dev
  libplist-dev libplist++-dev libproxy-dev libarchive-dev
  libcpp-httplib-dev
  qt6-base-dev libgl-dev libxcb1-dev fonts-dejavu-core fonts-noto-cjk
  libgtest-dev libgmock-dev
  qt6-wayland libwayland-dev
  xvfb xdotool x11-utils openbox imagemagick pkexec
  clang-14 libclang-rt-14-dev llvm-14 clang-format-14
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update
"${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${packages[@]}"
