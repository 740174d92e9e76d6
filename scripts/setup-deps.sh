#!/usr/bin/env bash
# Installs every Debian package needed to build, run and test ZorvDeployTool.
# Safe to run again; asks nothing.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config git
    qtbase5-dev qtbase5-dev-tools qttools5-dev qttools5-dev-tools
    libqt5svg5-dev
    libssl-dev openssl ca-certificates
    libcurl4-openssl-dev zlib1g-dev
    libcpp-httplib-dev
    fonts-inter-variable
    googletest
    g++-mingw-w64-x86-64 libz-mingw-w64-dev zip wine wine64 osslsigncode
    winbind
    curl xvfb xauth imagemagick xdotool
    fonts-noto-cjk
    dbus at-spi2-core
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ "${#missing[@]}" -eq 0 ]; then
    echo "setup-deps: all packages present"
    exit 0
fi

export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
