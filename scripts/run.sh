#!/usr/bin/env bash
# Installs what is missing, builds the utility and starts it on the built-in
# simulated bus, from the folder that holds vantle4.eds and images/. Only the
# window and what it links are built here; scripts/test.sh builds the tests
# and benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j "$(nproc)" --target vantle-utility
exec build/release/src/app/vantle-utility --simulate "$@"
