// Holds a wine session's desktop open for a whole test run. Wine starts the
// desktop process for the first program that needs it and hands it that
// program's standard error; when a test program starts it, the desktop keeps
// the test's output pipe open after the test has ended, for as long as any
// other program uses the desktop, and CTest waits for the pipe until its
// time limit. Started first, with its output going nowhere, this program is
// the one whose standard error the desktop keeps. It runs until the wine
// session is ended.
#include <windows.h>

int main() {
  // A thread's first use of the desktop makes wine start its process.
  if (!GetDesktopWindow())
    return 1;
  Sleep(INFINITE);
  return 0;
}
