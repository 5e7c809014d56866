#!/usr/bin/env bash
# Installs, from Debian's packages, everything the build, the tests, the benchmarks and the demo
# need.
set -euo pipefail
packages=(
    build-essential cmake ninja-build python3 clang-format
    clang-14 libclang-rt-14-dev
    libgtest-dev libgmock-dev googletest libbenchmark-dev valgrind
    nlohmann-json3-dev libexpat1-dev libssl-dev
    pkg-config libcpp-httplib-dev chromium
    g++-mingw-w64-x86-64 mingw-w64-tools wine wine64 wine64-tools libwine-dev wixl msitools osslsigncode openssl
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "installing: ${missing[*]}"
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
