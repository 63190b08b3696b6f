#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing on Linux need.
# Safe to run again: it installs only what is missing. Uses sudo when not root.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config git clang libclang-rt-14-dev clang-format
    googletest libgtest-dev libgmock-dev libbenchmark-dev libfftw3-dev
    libsamplerate0-dev libvorbis-dev libmpg123-dev libspeexdsp-dev libebur128-dev libpulse-dev
    libimgui-dev libglfw3-dev libgl-dev libgl1-mesa-dri libxi-dev libx11-dev libxtst-dev fonts-dejavu-core
    pulseaudio pulseaudio-utils xvfb x11-utils xdotool imagemagick espeak-ng sox
    iproute2 util-linux procps python3 stress-ng ccache
    libboost-dev libssl-dev libqrencode-dev chromium zbar-tools curl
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

if [ "$(id -u)" -eq 0 ]; then
    as_root=()
elif command -v sudo >/dev/null; then
    as_root=(sudo)
else
    echo "setup: these packages are missing and neither root nor sudo is available:" >&2
    echo "  ${missing[*]}" >&2
    exit 1
fi
echo "setup: installing ${missing[*]}"
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends \
    -o DPkg::Lock::Timeout=600 \
    "${missing[@]}"
