#include "can/trace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(_WIN32)
#include <io.h>

#include "util/windows_file.hpp"
#include "util/windows_text.hpp"
#else
#include <pthread.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace vantle::can {

namespace {

const char* program_name() {
#ifdef __GLIBC__
  return program_invocation_short_name;
#else
  return "vantle";
#endif
}

std::string trace_channel_name(std::string_view channel) {
  if (channel.empty())
    return "-";
  std::string name(channel);
  for (char& c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= ' ' || u == 0x7F)
      c = '_';
  }
  return name;
}

}  // namespace

std::string format_trace_line(std::chrono::system_clock::time_point when, std::string_view channel,
                              const Frame& frame) {
  using namespace std::chrono;
  const long long us =
      std::max<long long>(0, duration_cast<microseconds>(when.time_since_epoch()).count());
  char stamp[48];
  const int n =
      std::snprintf(stamp, sizeof stamp, "(%lld.%06lld) ", us / 1'000'000, us % 1'000'000);
  std::string line(stamp, static_cast<std::size_t>(n));
  line += trace_channel_name(channel);
  line += ' ';
  line += to_string(frame);
  line += '\n';
  return line;
}

TraceFile::TraceFile(const std::string& path, TraceWriter writer)
    : path_(path), writer_(std::move(writer)) {
#if defined(_WIN32)
  // Shared with every other writer and reader, and not inherited by a
  // program we start.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE file = ::CreateFileW(widen(path).c_str(), GENERIC_WRITE, share, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    throw BusError("cannot open the CAN trace " + path + ": " +
                   windows_error_text(::GetLastError()));
  }
  const DWORD type = ::GetFileType(file);
  pipe_ = type == FILE_TYPE_PIPE;
  if (type == FILE_TYPE_DISK) {
    // Lines go through a handle that may only append, which the system
    // writes at the end of the file, as O_APPEND does; the first handle
    // takes turns with other writers and takes back a line cut short.
    const HANDLE append = ::ReOpenFile(file, FILE_APPEND_DATA | SYNCHRONIZE, share, 0);
    if (append != INVALID_HANDLE_VALUE) {
      disk_ = file;
      file = append;
    } else {
      HANDLE copy = nullptr;
      ::DuplicateHandle(::GetCurrentProcess(), file, ::GetCurrentProcess(), &copy, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
      disk_ = copy;
    }
  } else if (pipe_) {
    // A pipe nobody reads fails the write instead of stalling a receive thread.
    DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
    ::SetNamedPipeHandleState(file, &mode, nullptr, nullptr);
  }
  fd_ = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_APPEND);
  if (fd_ < 0) {
    const int error = errno;
    for (HANDLE h : {file, static_cast<HANDLE>(disk_)}) {
      if (h)
        ::CloseHandle(h);
    }
    throw BusError("cannot open the CAN trace " + path + ": " + std::strerror(error));
  }
#else
  // Non-blocking: a pipe nobody reads fails the write instead of stalling a
  // receive thread. Close-on-exec: a program we start opens its own.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd_ < 0)
    throw BusError("cannot open the CAN trace " + path + ": " + std::strerror(errno));
  struct stat st {};
  pipe_ = ::fstat(fd_, &st) == 0 && S_ISFIFO(st.st_mode);
#endif
}

TraceFile::~TraceFile() {
  if (fd_ >= 0)
    ::close(fd_);
#if defined(_WIN32)
  if (disk_)
    ::CloseHandle(disk_);
#endif
}

void TraceFile::record(std::string_view channel, const Frame& frame) {
  write_line(format_trace_line(std::chrono::system_clock::now(), channel, frame));
}

namespace {

#if defined(_WIN32)

// How long a line waits for the other writers' lines before it goes anyway.
constexpr auto kTurnWait = std::chrono::milliseconds(250);

// Writers of one trace file, in any process, take turns through the lock
// past its end (util/windows_file.hpp): the system's own append is whole on
// local disks, but not on every file system (network shares, wine's).
// Nothing for pipes and devices (`file` null).
class Turn {
 public:
  explicit Turn(HANDLE file) : file_(file) {
    if (!file_)
      return;
    const auto give_up = std::chrono::steady_clock::now() + kTurnWait;
    while (!(held_ = vantle::try_lock_past_end(file_)) &&
           std::chrono::steady_clock::now() < give_up)
      ::Sleep(0);
  }
  ~Turn() {
    if (held_)
      vantle::unlock_past_end(file_);
  }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

 private:
  HANDLE file_;
  bool held_ = false;
};

// One WriteFile at the end of the file, wherever the file has grown to
// meanwhile. Failures come back as errno values, as write() gives them.
ssize_t append(int fd, HANDLE turn_file, const char* data, std::size_t size) {
  Turn turn(turn_file);
  DWORD written = 0;
  if (vantle::append_at_end(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), data, size, written))
    return static_cast<ssize_t>(written);
  switch (::GetLastError()) {
    case ERROR_NO_DATA:
    case ERROR_BROKEN_PIPE:
      errno = EPIPE;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      errno = ENOSPC;
      break;
    default:
      errno = EIO;
  }
  return -1;
}

#else

ssize_t append(int fd, const char* data, std::size_t size) {
  return ::write(fd, data, size);
}

// Holds SIGPIPE back from this thread for one write to a pipe, and takes the
// one that write raised, so that a reader going away is an EPIPE error and
// never ends the program (whatever the program does with SIGPIPE elsewhere).
class SigpipeHeld {
 public:
  SigpipeHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    already_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeHeld() {
    if (raised_ && !already_pending_) {
      const timespec now{};
      while (sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;

  void raised() { raised_ = true; }

 private:
  sigset_t pipe_{};
  sigset_t old_{};
  bool already_pending_ = false;
  bool raised_ = false;
};

#endif

}  // namespace

ssize_t TraceFile::write_once(const std::string& line, int& error) {
  auto write = [&] {
#if defined(_WIN32)
    const ssize_t n = writer_ ? writer_(fd_, line.data(), line.size())
                              : append(fd_, disk_, line.data(), line.size());
#else
    const ssize_t n =
        writer_ ? writer_(fd_, line.data(), line.size()) : append(fd_, line.data(), line.size());
#endif
    error = n < 0 ? errno : 0;
    return n;
  };
#if defined(_WIN32)
  return write();  // Windows raises no SIGPIPE
#else
  if (!pipe_)
    return write();  // files and terminals raise no SIGPIPE
  SigpipeHeld held;
  const ssize_t n = write();
  if (n < 0 && error == EPIPE)
    held.raised();
  return n;
#endif
}

// Removes the `written` bytes of a line cut short (a full disk), unless
// another writer has appended after them, whose lines stay as they are.
bool TraceFile::take_back(std::size_t written) {
  if (pipe_)
    return false;  // what a pipe took is gone
                   // Appending leaves this descriptor's offset at the end of what it wrote;
                   // under mutex_ no other thread of ours has moved it since.
#if defined(_WIN32)
  if (!disk_)
    return false;
  const HANDLE file = disk_;
  const long long end = ::_lseeki64(fd_, 0, SEEK_CUR);
  LARGE_INTEGER size{};
  if (end < static_cast<long long>(written) || !::GetFileSizeEx(file, &size) ||
      size.QuadPart != end)
    return false;
  FILE_END_OF_FILE_INFO keep{};
  keep.EndOfFile.QuadPart = end - static_cast<long long>(written);
  return ::SetFileInformationByHandle(file, FileEndOfFileInfo, &keep, sizeof keep);
#else
  const off_t end = ::lseek(fd_, 0, SEEK_CUR);
  struct stat st {};
  if (end < static_cast<off_t>(written) || ::fstat(fd_, &st) != 0 || st.st_size != end)
    return false;
  return ::ftruncate(fd_, end - static_cast<off_t>(written)) == 0;
#endif
}

void TraceFile::report(const std::string& what, std::atomic<bool>& once) {
  if (!once.exchange(true))
    std::cerr << program_name() << ": cannot write the CAN trace " << path_ << ": " << what << '\n';
}

void TraceFile::write_line(const std::string& line) {
  if (stopped_.load()) {
    failed_.fetch_add(1);
    return;
  }
  std::lock_guard lock(mutex_);
  int error = 0;
  const ssize_t n = write_once(line, error);
  if (n == static_cast<ssize_t>(line.size()))
    return;
  failed_.fetch_add(1);
  if (n < 0 && error == EPIPE) {
    // Nobody will read this pipe again.
    stopped_.store(true);
    report(std::string(std::strerror(error)) + "; the trace stops here", reported_stop_);
    return;
  }
  std::string what;
  if (n < 0) {
    what = std::strerror(error);
  } else if (take_back(static_cast<std::size_t>(n))) {
    what = "a line was cut short and taken back";
  } else {
    what = "a line was cut short";
  }
  report(what + "; frames that cannot be written are left out", reported_);
}

std::shared_ptr<TraceFile> trace_from_environment() {
  const char* path = std::getenv(kTraceVariable);
  if (!path || !*path)
    return nullptr;
  try {
    return std::make_shared<TraceFile>(path);
  } catch (const BusError& e) {
    std::cerr << program_name() << ": " << kTraceVariable << ": " << e.what()
              << "; going on without a trace\n";
    return nullptr;
  }
}

std::shared_ptr<TraceFile> process_trace() {
  static const std::shared_ptr<TraceFile> trace = trace_from_environment();
  return trace;
}

TracingBus::TracingBus(std::unique_ptr<Bus> inner, std::shared_ptr<TraceFile> trace)
    : inner_(std::move(inner)), trace_(std::move(trace)) {}

void TracingBus::open(const std::string& channel, unsigned bitrate, Receiver receiver) {
  channel_ = channel;
  inner_->open(channel, bitrate,
               [trace = trace_, channel, receiver = std::move(receiver)](const Frame& f) {
                 trace->record(channel, f);
                 receiver(f);
               });
}

void TracingBus::send(const Frame& frame) {
  inner_->send(frame);
  trace_->record(channel_, frame);
}

void TracingBus::close() {
  inner_->close();
}

bool TracingBus::is_open() const {
  return inner_->is_open();
}

std::unique_ptr<Bus> traced(std::unique_ptr<Bus> bus) {
  auto trace = process_trace();
  if (!trace || !bus)
    return bus;
  return std::make_unique<TracingBus>(std::move(bus), std::move(trace));
}

}  // namespace vantle::can
