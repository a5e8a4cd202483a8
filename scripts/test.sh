#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: an
# optimised build, then a build with AddressSanitizer and UBSan, then a build
# without the window (CMakePresets.json names all three), then the Windows
# build with its tests under wine and the installer (scripts/windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
run_ctest() {
  # GUI tests need a display; Xvfb provides one where none is set.
  if [ -z "${DISPLAY:-}" ]; then
    # -noreset: an X server that resets when its last client leaves refuses
    # the test processes that connect during the reset.
    xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest --test-dir "$1" --output-on-failure -j "$jobs"
  else
    ctest --test-dir "$1" --output-on-failure -j "$jobs"
  fi
}

# Each pass says how long it took, so that CI's log shows where its time goes.
pass_start=$SECONDS
pass_done() { echo "== $1 pass took $((SECONDS - pass_start)) s"; pass_start=$SECONDS; }

echo "== Release build and tests"
cmake --preset release
cmake --build --preset release -j "$jobs"
run_ctest build/release
pass_done Release

echo "== AddressSanitizer + UBSan build and tests"
# The kernel VM's checks ran in the release pass; under emulation a second,
# sanitized pass would only slow them.
cmake --preset sanitize
cmake --build --preset sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest build/asan
pass_done Sanitizer

echo "== Build and tests without the window"
cmake --preset nogui
cmake --build --preset nogui -j "$jobs"
run_ctest build/nogui
pass_done "Without the window"

echo "== Windows build, tests under wine, installer"
bash scripts/windows.sh
