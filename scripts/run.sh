#!/usr/bin/env bash
# Installs what is missing, builds the utility and starts it on the built-in
# simulated bus, from the folder that holds vantle4.eds and images/.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j "$(nproc)"
if [ -x build/release/src/app/vantle-utility ]; then
  exec build/release/src/app/vantle-utility --simulate "$@"
fi
exec build/release/src/sim/vantle-sim "$@"
