#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, skipping those
# already present. Run as root or through sudo.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libgmp-dev libfmt-dev libcli11-dev nlohmann-json3-dev
  libwxgtk3.2-dev
  xvfb xauth
  python3-can
  lintian help2man
  clang libclang-rt-14-dev
  qemu-system-x86 linux-image-amd64 busybox-static iproute2 can-utils
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q "${missing[@]}"
