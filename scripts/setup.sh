#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang lld pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  qtbase5-dev qtbase5-private-dev libboost-dev libxcb1-dev
  xauth xdotool x11-utils
  sox libsox-fmt-all sndfile-programs python3-mido libxml2-utils midicsv python3-scipy libkissfft-dev
  ardour qtractor gdb
  fonts-lato fonts-liberation2 fonts-dejavu pngcheck xvfb
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
