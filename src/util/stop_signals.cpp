#include "util/stop_signals.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace vantle {
namespace {

std::atomic<int> g_first{0};
std::atomic<int> g_count{0};
std::atomic<int> g_holds{0};

std::mutex g_notice_mutex;
std::function<void(int, int)> g_notice;

// Notes a stop signal; ends the process at once when it is one too many.
// Async-signal-safe.
void note_signal(int signal) {
  int none = 0;
  g_first.compare_exchange_strong(none, signal);
  const int count = g_count.fetch_add(1) + 1;
  if (count >= (g_holds.load() > 0 ? 3 : 2))
    _exit(128 + signal);
}

void run_notice(int signal) {
  std::function<void(int, int)> notice;
  {
    std::lock_guard lock(g_notice_mutex);
    notice = g_notice;
  }
  if (notice)
    notice(signal, g_count.load());
}

#if defined(_WIN32)
// Windows sends Ctrl-C and Ctrl-Break to a console program as events, each
// on a thread of its own, which may do anything; closing the console, and
// logging off or shutting down, end the process as soon as the handler
// returns (or after about 5 s), so the handler holds on while the work
// stops and the drives are left idle.
constexpr DWORD kCloseHoldMs = 4500;

BOOL WINAPI on_console_event(DWORD event) {
  int signal = 0;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      signal = SIGINT;
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      signal = SIGTERM;
      break;
    default:
      return FALSE;
  }
  note_signal(signal);
  run_notice(signal);
  if (signal == SIGTERM)
    Sleep(kCloseHoldMs);
  return TRUE;
}
#else
// The handler only writes to this pipe; the watcher thread reads it and
// runs the notice, where anything may be done.
int g_pipe[2] = {-1, -1};

extern "C" void on_stop_signal(int signal) {
  const int saved = errno;
  note_signal(signal);
  const auto byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
  errno = saved;
}

void watch() {
  for (;;) {
    unsigned char byte = 0;
    const ssize_t n = ::read(g_pipe[0], &byte, 1);
    if (n < 0 && errno == EINTR)
      continue;
    if (n != 1)
      return;
    run_notice(byte);
  }
}
#endif

}  // namespace

Interrupted::Interrupted(int signal)
    : std::runtime_error("stopped by " + signal_name(signal)), signal_(signal) {}

void install_stop_signals(std::function<void(int, int)> notice) {
  {
    std::lock_guard lock(g_notice_mutex);
    g_notice = std::move(notice);
  }
#if !defined(_WIN32)
  static std::once_flag once;
  std::call_once(once, [] {
    if (::pipe(g_pipe) != 0)
      return;  // no watcher: the signals are still noted
    for (int fd : g_pipe)
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    std::thread(watch).detach();
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : {SIGINT, SIGTERM, SIGHUP})
      ::sigaction(s, &action, nullptr);
  });
#else
  static std::once_flag once;
  std::call_once(once, [] { SetConsoleCtrlHandler(on_console_event, TRUE); });
#endif
}

int stop_signal() {
  return g_first.load();
}

int stop_signals_received() {
  return g_count.load();
}

void check_stop() {
  if (const int s = g_first.load(); s != 0 && g_holds.load() == 0)
    throw Interrupted(s);
}

HardStopHold::HardStopHold() {
  ++g_holds;
}

HardStopHold::~HardStopHold() {
  --g_holds;
}

bool hard_stop_held() {
  return g_holds.load() > 0;
}

std::string signal_name(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
#if !defined(_WIN32)
    case SIGHUP:
      return "SIGHUP";
#endif
    default:
      return "signal " + std::to_string(signal);
  }
}

void reset_stop_signals_for_test() {
  g_first = 0;
  g_count = 0;
}

}  // namespace vantle
