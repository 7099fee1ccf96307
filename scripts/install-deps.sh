#!/usr/bin/env bash
# Installs the Debian 12 packages Velto needs to build, run and test. Idempotent.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config ccache git
  juce-modules-source
  libsqlite3-dev librubberband-dev libsoxr-dev libfftw3-dev libsndfile1-dev
  libflac-dev libvorbis-dev libogg-dev
  libpng-dev libjpeg-dev libfreetype-dev libfontconfig1-dev libasound2-dev zlib1g-dev
  libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxrender-dev libxcomposite-dev libxtst-dev
  libgl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth openbox wmctrl x11-utils xdotool imagemagick
  fonts-dejavu-core fonts-liberation2
  python3
  lame
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
