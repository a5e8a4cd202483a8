// The bus trace: every frame a process sends and receives, appended to a file
// in the candump log format that CAN tools read:
//   (1734261234.123456) can0 605#4300100092010200
//
// VANTLE_CAN_TRACE names the file. The window and the runner it starts share
// one file: each line goes out in one write() on a descriptor opened with
// O_APPEND (on Windows, one WriteFile at the end of the file), so lines of
// several processes never interleave.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "can/bus.hpp"
#include "can/frame.hpp"

namespace vantle::can {

inline constexpr const char* kTraceVariable = "VANTLE_CAN_TRACE";

/// One trace line, newline included: "(SECONDS.MICROSECONDS) CHANNEL ID#DATA".
/// Blanks and control characters in the channel name become '_' (an empty
/// name "-"), so that the line keeps its three fields.
std::string format_trace_line(std::chrono::system_clock::time_point when, std::string_view channel,
                              const Frame& frame);

/// How a line reaches the file: write(2) (on Windows WriteFile, the
/// descriptor being the C runtime's), unless a test stands in for it (to
/// fail part-way, as a full disk does). Failures set errno.
using TraceWriter = std::function<ssize_t(int fd, const char* data, std::size_t size)>;

/// An open trace file. Any thread may record; each frame costs one write()
/// call, which never waits for a reader of a pipe and never raises SIGPIPE.
/// A write that fails is counted and reported once on standard error, never
/// retried. A line is in the file whole or not at all: the part of a line
/// cut short is taken back, so that the next line does not join it. A pipe
/// or FIFO whose reader has gone ends the trace, with one line on standard
/// error.
class TraceFile {
 public:
  /// Opens `path` for appending, creating it when missing. Throws BusError
  /// naming the file and the system's reason.
  explicit TraceFile(const std::string& path, TraceWriter writer = {});
  ~TraceFile();
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  /// Appends `frame` as seen now on `channel`.
  void record(std::string_view channel, const Frame& frame);

  const std::string& path() const { return path_; }
  /// Frames whose line could not be written whole, once the trace has
  /// stopped included.
  std::uint64_t failed_writes() const { return failed_.load(); }
  /// Whether the trace has ended (its pipe's reader went away).
  bool stopped() const { return stopped_.load(); }

 private:
  void write_line(const std::string& line);
  ssize_t write_once(const std::string& line, int& error);
  bool take_back(std::size_t written);
  void report(const std::string& what, std::atomic<bool>& once);

  const std::string path_;
  const TraceWriter writer_;
  int fd_ = -1;
#if defined(_WIN32)
  // A disk file's handle that may write anywhere: for taking turns and
  // taking back (fd_'s may only append). Null for pipes and devices.
  void* disk_ = nullptr;
#endif
  bool pipe_ = false;  // a pipe or FIFO: a write may raise SIGPIPE
  std::mutex mutex_;   // one write and its repair at a time in this process
  std::atomic<std::uint64_t> failed_{0};
  std::atomic<bool> stopped_{false};
  std::atomic<bool> reported_{false};
  std::atomic<bool> reported_stop_{false};
};

/// The trace VANTLE_CAN_TRACE names, opened anew: nullptr when the variable
/// is unset or empty, or when the file cannot be opened, which is then
/// written to standard error.
std::shared_ptr<TraceFile> trace_from_environment();

/// The process's trace: trace_from_environment() on first use, kept for the
/// life of the process (so a failure is reported once).
std::shared_ptr<TraceFile> process_trace();

/// A transport whose frames go to a trace as well: sends once the transport
/// has taken them, receives before they are handed on. The channel name in
/// the trace is the one open() was given.
class TracingBus final : public Bus {
 public:
  TracingBus(std::unique_ptr<Bus> inner, std::shared_ptr<TraceFile> trace);

  void open(const std::string& channel, unsigned bitrate, Receiver receiver) override;
  void send(const Frame& frame) override;
  void close() override;
  bool is_open() const override;

 private:
  std::unique_ptr<Bus> inner_;
  std::shared_ptr<TraceFile> trace_;  // the receiver holds a share of its own
  std::string channel_;               // set by open() before any frame moves
};

/// `bus` wrapped in a TracingBus on the process's trace; `bus` itself when
/// there is none.
std::unique_ptr<Bus> traced(std::unique_ptr<Bus> bus);

}  // namespace vantle::can
