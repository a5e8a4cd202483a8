#include "can/trace.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

TraceFile::TraceFile(const std::string& path) : path_(path) {
  // Non-blocking: a pipe nobody reads fails the write instead of stalling a
  // receive thread. Close-on-exec: a program we start opens its own.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd_ < 0)
    throw BusError("cannot open the CAN trace " + path + ": " + std::strerror(errno));
}

TraceFile::~TraceFile() {
  if (fd_ >= 0)
    ::close(fd_);
}

void TraceFile::record(std::string_view channel, const Frame& frame) {
  write_line(format_trace_line(std::chrono::system_clock::now(), channel, frame));
}

void TraceFile::write_line(const std::string& line) {
  const ssize_t n = ::write(fd_, line.data(), line.size());
  if (n == static_cast<ssize_t>(line.size()))
    return;
  const int error = n < 0 ? errno : 0;
  failed_.fetch_add(1);
  if (!reported_.exchange(true)) {
    std::cerr << program_name() << ": cannot write the CAN trace " << path_ << ": "
              << (n < 0 ? std::strerror(error) : "the line was cut short")
              << "; frames that cannot be written are left out\n";
  }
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
