#!/usr/bin/env bash
# The Windows programs, built and tested on this Debian machine: the tools and
# the cache of Windows libraries (once), the cross build with mingw-w64, every
# test that needs no Linux kernel feature run under wine (the window's under
# Xvfb), and the installer, build/windows/vantle-utility-<version>-setup.exe,
# with a .zip of the same tree.
set -euo pipefail
cd "$(dirname "$0")/.."

start=$SECONDS
bash scripts/install-deps.sh --windows
VANTLE_WINDOWS_DEPS=$(bash scripts/windows-deps.sh)
export VANTLE_WINDOWS_DEPS
echo "== Windows: tools and libraries ready after $((SECONDS - start)) s"

# A wine prefix of the build's own, so that the tests never touch the user's.
export WINEPREFIX=$PWD/build/wine
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot --init >/dev/null 2>&1 || true
  wineserver -w
fi

jobs=$(nproc)
step=$SECONDS
cmake --preset windows
cmake --build --preset windows -j "$jobs"
echo "== Windows: built in $((SECONDS - step)) s"

step=$SECONDS
# The tests run in one wine session, in one display. Left to itself, the
# wineserver ends a few seconds after its last client, and a test program that
# starts just then loses its connection ("recvmsg: Connection reset by peer").
# The session's system processes (services.exe and those it starts) and its
# desktop (explorer.exe) keep the standard error of the program that started
# them, for as long as the session or the desktop is in use: started here,
# they hold /dev/null rather than a test's output pipe, whose end CTest would
# wait for until the test's time limit.
tests_under_wine() {
  wineserver -k 2>/dev/null || true
  wineserver -p
  wine wineboot </dev/null >/dev/null 2>&1
  wine build/windows/tests/support/wine_session/wine_session.exe </dev/null >/dev/null 2>&1 &
  local status=0
  ctest --test-dir build/windows --output-on-failure -j "$jobs" || status=$?
  wineserver -k 2>/dev/null || true
  return $status
}
trap 'wineserver -k 2>/dev/null || true' EXIT
if [ -z "${DISPLAY:-}" ]; then
  # xvfb-run is a POSIX shell script, which passes no exported function on.
  xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
    bash -c "jobs=$jobs; $(declare -f tests_under_wine); tests_under_wine"
else
  tests_under_wine
fi
echo "== Windows: tests under wine took $((SECONDS - step)) s"

cmake --build build/windows --target windows_installer
ls -l build/windows/vantle-utility-*-setup.exe
echo "== Windows pass took $((SECONDS - start)) s"
