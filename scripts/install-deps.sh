#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, skipping those
# already present. Run as root or through sudo. With --windows, also the
# tools of the Windows build (mingw-w64, wine, NSIS) and, once, the cache of
# Windows libraries that scripts/windows-deps.sh builds.
set -euo pipefail
windows=false
[ "${1:-}" = --windows ] && windows=true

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
if $windows; then
  packages+=(
    g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 nsis zip
    m4 dpkg-dev
  )
fi

install_missing() {
  local missing=() p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0

  echo "Installing: ${missing[*]}"
  local sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q "${missing[@]}"
}

install_missing
if $windows; then
  bash "$(dirname "$0")/windows-deps.sh" >/dev/null
fi
