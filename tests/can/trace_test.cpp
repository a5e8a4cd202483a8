// The bus trace: its line format, appending from several writers, failures,
// and the decorator that feeds it.
#include "can/trace.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#endif

#include "support/environment.hpp"

namespace {

using namespace vantle::can;
using std::chrono::microseconds;
using std::chrono::nanoseconds;
using std::chrono::system_clock;

system_clock::time_point at(long long us, long long extra_ns = 0) {
  return system_clock::time_point(
      std::chrono::duration_cast<system_clock::duration>(microseconds(us) + nanoseconds(extra_ns)));
}

// gtest's regular expressions are POSIX ones on Linux and a small subset
// without brackets or counts on Windows; std::regex reads these alike.
MATCHER_P(MatchesPattern, pattern, std::string("matches ") + pattern) {
  return std::regex_match(arg, std::regex(pattern));
}

std::string temp_path(const std::string& name) {
  return ::testing::TempDir() + "trace_" + std::to_string(getpid()) + "_" + name;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(read_all(path));
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// A fresh file, removed again at the end of the test.
class TempFile {
 public:
  explicit TempFile(const std::string& name) : path_(temp_path(name)) {
    std::remove(path_.c_str());
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct FormatCase {
  const char* what;
  system_clock::time_point when;
  std::string channel;
  Frame frame;
  std::string line;
};

TEST(TraceLine, IsCandumpLogFormat) {
  const std::vector<FormatCase> cases = {
      {"an SDO answer", at(1734261234123456), "can0",
       Frame(0x605, {0x43, 0x00, 0x10, 0x00, 0x92, 0x01, 0x02, 0x00}),
       "(1734261234.123456) can0 605#4300100092010200\n"},
      {"an empty frame", at(1734261234000000), "can0", Frame(0x000, {}),
       "(1734261234.000000) can0 000#\n"},
      {"three hex digits for a small id", at(7), "can1", Frame(0x80, {}), "(0.000007) can1 080#\n"},
      {"the highest id, upper-case data", at(1000000), "vcan0",
       Frame(0x7FF, {0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89}),
       "(1.000000) vcan0 7FF#ABCDEF0123456789\n"},
      {"one byte", at(12), "can0", Frame(0x703, {0x05}), "(0.000012) can0 703#05\n"},
      {"part of a microsecond is cut, not rounded", at(5, 999), "can0", Frame(0x1, {}),
       "(0.000005) can0 001#\n"},
      {"blanks in the channel name", at(0), "my bus\t1", Frame(0x1, {}),
       "(0.000000) my_bus_1 001#\n"},
      {"no channel name", at(0), "", Frame(0x1, {}), "(0.000000) - 001#\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_trace_line(c.when, c.channel, c.frame), c.line) << c.what;
}

TEST(TraceFile, AppendsLinesAfterWhatIsThere) {
  TempFile file("append.log");
  std::ofstream(file.path(), std::ios::binary) << "(1.000000) can0 000#\n";
  {
    TraceFile trace(file.path());
    trace.record("can0", Frame(0x605, {0x40, 0x00, 0x10, 0x00}));
    trace.record("can1", Frame(0x585, {}));
    EXPECT_EQ(trace.failed_writes(), 0u);
  }
  const auto lines = read_lines(file.path());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "(1.000000) can0 000#");
  EXPECT_THAT(lines[1], MatchesPattern(R"(\([0-9]+\.[0-9]{6}\) can0 605#40001000)"));
  EXPECT_THAT(lines[2], MatchesPattern(R"(\([0-9]+\.[0-9]{6}\) can1 585#)"));
  // The time of day, not the process's own clock.
  const long long stamp = std::stoll(lines[1].substr(1));
  const long long now =
      std::chrono::duration_cast<std::chrono::seconds>(system_clock::now().time_since_epoch())
          .count();
  EXPECT_LE(std::llabs(now - stamp), 3600);
}

TEST(TraceFile, OpenFailureNamesTheFile) {
  const std::string path = temp_path("no/such/folder/x.log");
  ASSERT_THAT([&] { TraceFile trace(path); },
              ::testing::ThrowsMessage<BusError>(::testing::HasSubstr(path)))
      << "opened " << path;
}

#ifdef __linux__
// A file that is always full: Linux's /dev/full.
TEST(TraceFile, FailedWritesAreCountedAndReportedOnce) {
  TraceFile trace("/dev/full");
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i)
    trace.record("can0", Frame(0x605, {1, 2, 3}));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(trace.failed_writes(), 3u);
  EXPECT_THAT(err, ::testing::HasSubstr("/dev/full"));
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}
#endif

#if defined(_WIN32)

// A named pipe, whose server end the test reads and closes.
class Pipe {
 public:
  Pipe()
      : path_(R"(\\.\pipe\vantle_trace_test_)" + std::to_string(::GetCurrentProcessId())),
        server_(::CreateNamedPipeA(path_.c_str(), PIPE_ACCESS_INBOUND,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096, 4096,
                                   0, nullptr)) {}
  ~Pipe() { close_reader(); }
  bool made() const { return server_ != INVALID_HANDLE_VALUE; }
  const std::string& path() const { return path_; }
  std::string read() {
    char seen[128] = {};
    DWORD n = 0;
    ::ReadFile(server_, seen, sizeof seen - 1, &n, nullptr);
    return std::string(seen, n);
  }
  void close_reader() {
    if (server_ != INVALID_HANDLE_VALUE)
      ::CloseHandle(server_);
    server_ = INVALID_HANDLE_VALUE;
  }

 private:
  std::string path_;
  HANDLE server_;
};

TEST(TraceFile, PipeWhoseReaderWentAwayStopsTheTraceWithOneLine) {
  Pipe pipe;
  ASSERT_TRUE(pipe.made());
  TraceFile trace(pipe.path());
  trace.record("can0", Frame(0x605, {1}));
  EXPECT_THAT(pipe.read(), ::testing::EndsWith(" can0 605#01\n"));

  pipe.close_reader();
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i)
    trace.record("can0", Frame(0x605, {2}));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(trace.stopped());
  EXPECT_EQ(trace.failed_writes(), 3u);
  EXPECT_THAT(err, ::testing::HasSubstr(pipe.path()));
  EXPECT_THAT(err, ::testing::HasSubstr("the trace stops"));
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

#else

TEST(TraceFile, PipeWhoseReaderWentAwayStopsTheTraceWithOneLine) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The trace opens the pipe by name, as VANTLE_CAN_TRACE=/dev/stdout does.
  const std::string path = "/proc/self/fd/" + std::to_string(fds[1]);
  TraceFile trace(path);
  close(fds[1]);
  trace.record("can0", Frame(0x605, {1}));
  char seen[128] = {};
  ASSERT_GT(read(fds[0], seen, sizeof seen - 1), 0);
  EXPECT_THAT(seen, ::testing::EndsWith(" can0 605#01\n"));

  close(fds[0]);
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i)
    trace.record("can0", Frame(0x605, {2}));  // SIGPIPE would end the test program here
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(trace.stopped());
  EXPECT_EQ(trace.failed_writes(), 3u);
  EXPECT_THAT(err, ::testing::HasSubstr(path));
  EXPECT_THAT(err, ::testing::HasSubstr("the trace stops"));
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  // Nothing of the signal is left behind for the thread or the process.
  sigset_t pending, mask;
  sigpending(&pending);
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  EXPECT_FALSE(sigismember(&mask, SIGPIPE));
}

#endif

// What the stand-in writer does with each line in turn, as a file system
// that fills up and frees space again would.
enum class Write { Whole, Part, FirstByte, NoSpace };

struct ShortWriteCase {
  const char* what;
  std::vector<Write> writes;       // one per frame 0x101, 0x102, ...
  std::vector<std::string> lines;  // the frames in the file afterwards
};

TEST(TraceFile, LineCutShortIsTakenBackSoTheNextOneStandsAlone) {
  const std::vector<ShortWriteCase> cases = {
      {"full disk, then space again",
       {Write::Whole, Write::Part, Write::NoSpace, Write::Whole},
       {"can0 101#01", "can0 104#04"}},
      {"only the first byte went out", {Write::FirstByte, Write::Whole}, {"can0 102#02"}},
      {"cut short twice running",
       {Write::Part, Write::Part, Write::Whole, Write::Part},
       {"can0 103#03"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFile file("short.log");
    std::ofstream(file.path(), std::ios::binary) << "(1.000000) can0 000#\n";
    std::size_t call = 0;
    TraceFile trace(file.path(), [&](int fd, const char* data, std::size_t size) -> ssize_t {
      switch (c.writes.at(call++)) {
        case Write::Whole:
          return ::write(fd, data, size);
        case Write::Part:
          return ::write(fd, data, size / 2);
        case Write::FirstByte:
          return ::write(fd, data, 1);
        case Write::NoSpace:
          errno = ENOSPC;
          return -1;
      }
      return -1;
    });
    ::testing::internal::CaptureStderr();
    for (std::size_t i = 0; i < c.writes.size(); ++i) {
      const auto n = static_cast<std::uint8_t>(i + 1);
      trace.record("can0", Frame(0x100 + n, {n}));
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    std::vector<std::string> frames;
    const auto lines = read_lines(file.path());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "(1.000000) can0 000#");
    for (std::size_t i = 1; i < lines.size(); ++i) {
      EXPECT_THAT(lines[i],
                  MatchesPattern(R"(\([0-9]+\.[0-9]{6}\) can0 1[0-9A-F]{2}#[0-9A-F]{2})"));
      frames.push_back(lines[i].substr(lines[i].find(')') + 2));
    }
    EXPECT_EQ(frames, c.lines);
    EXPECT_THAT(read_all(file.path()), ::testing::EndsWith("\n"));
    EXPECT_EQ(trace.failed_writes(), c.writes.size() - c.lines.size());
    EXPECT_FALSE(trace.stopped());
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

TEST(TraceFile, LineCutShortStaysWhenAnotherWriterHasAppendedAfterIt) {
  TempFile file("short_shared.log");
  TraceFile other(file.path());
  bool first = true;
  TraceFile trace(file.path(), [&](int fd, const char* data, std::size_t size) -> ssize_t {
    if (!first)
      return ::write(fd, data, size);
    first = false;
    const ssize_t n = ::write(fd, data, size / 2);
    other.record("can1", Frame(0x200, {}));  // appends between the cut and its repair
    return n;
  });
  ::testing::internal::CaptureStderr();
  trace.record("can0", Frame(0x101, {1}));
  ::testing::internal::GetCapturedStderr();
  // The other writer's line is kept whole, behind the fragment it joined.
  const auto lines = read_lines(file.path());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::EndsWith(") can1 200#"));
  EXPECT_EQ(trace.failed_writes(), 1u);
}

TEST(TraceFromEnvironment, OpensTheNamedFileOrGoesOnWithout) {
  TempFile file("env.log");
  const std::string unusable = temp_path("no/such/folder/x.log");
  struct Case {
    const char* value;
    bool opened;
    const char* complaint;  // on standard error; nullptr: nothing
  };
  const std::vector<Case> cases = {
      {nullptr, false, nullptr},
      {"", false, nullptr},
      {unusable.c_str(), false, "VANTLE_CAN_TRACE"},
      {file.path().c_str(), true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    vantle::test::ScopedEnvironment variable(
        kTraceVariable, c.value ? std::optional<std::string>(c.value) : std::nullopt);
    ::testing::internal::CaptureStderr();
    const auto trace = trace_from_environment();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(trace != nullptr, c.opened);
    if (c.complaint) {
      EXPECT_THAT(err, ::testing::HasSubstr(c.complaint));
      EXPECT_THAT(err, ::testing::HasSubstr(c.value));
    } else {
      EXPECT_EQ(err, "");
    }
    if (trace) {
      EXPECT_EQ(trace->path(), c.value);
      trace->record("can0", Frame(0x77F, {}));
      EXPECT_THAT(read_all(c.value), ::testing::EndsWith(" can0 77F#\n"));
    }
  }
}

// Writers appending to one file at once, each with lines long enough that a
// write split or overwritten by another writer would show.
constexpr int kLinesPerWriter = 2000;

std::string writer_channel(int writer) {
  return "w" + std::to_string(writer) + "_" + std::string(200, 'x');
}

void write_lines(TraceFile& trace, int writer) {
  for (int i = 0; i < kLinesPerWriter; ++i) {
    trace.record(writer_channel(writer),
                 Frame(0x100 + writer,
                       {static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i & 0xFF),
                        0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}));
  }
}

// Every line whole, each writer's lines all there and in its own order.
void expect_whole_lines(const std::string& path, int writers) {
  const auto line_form =
      MatchesPattern(R"(\([0-9]+\.[0-9]{6}\) w[0-9]+_x{200} 1[0-9A-F]{2}#[0-9A-F]{4}AABBCCDDEEFF)");
  std::map<int, int> next;
  int count = 0;
  for (const auto& line : read_lines(path)) {
    ASSERT_THAT(line, line_form) << "torn line";
    // The frame is the line's last 20 characters: "1WW#SSSSAABBCCDDEEFF".
    const std::string frame = line.substr(line.size() - 20);
    const int writer = std::stoi(line.substr(line.find(") w") + 3));
    EXPECT_EQ(std::stoi(frame.substr(1, 2), nullptr, 16), writer) << line;
    EXPECT_EQ(std::stoi(frame.substr(4, 4), nullptr, 16), next[writer]++) << line;
    ++count;
  }
  EXPECT_EQ(count, writers * kLinesPerWriter);
  for (int w = 0; w < writers; ++w)
    EXPECT_EQ(next[w], kLinesPerWriter) << "writer " << w;
}

#if !defined(_WIN32)
// Needs fork(); the threads below open the file on their own as well.
TEST(TraceFile, ProcessesAppendingToOneFileNeverTearLines) {
  TempFile file("processes.log");
  constexpr int kProcesses = 4;
  // The children start writing together, when the parent closes this pipe.
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  std::vector<pid_t> children;
  for (int w = 0; w < kProcesses; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(start[1]);
      // Each process opens the file itself, as the window and the runner do.
      TraceFile trace(file.path());
      char c;
      if (read(start[0], &c, 1) != 0)
        _exit(2);
      write_lines(trace, w);
      _exit(trace.failed_writes() == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  close(start[0]);
  close(start[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  expect_whole_lines(file.path(), kProcesses);
}
#endif

TEST(TraceFile, ThreadsSharingOrNotSharingAWriterNeverTearLines) {
  TempFile file("threads.log");
  TraceFile shared(file.path());
  TraceFile own(file.path());
  std::latch start(4);
  std::vector<std::thread> threads;
  for (int w = 0; w < 3; ++w) {
    threads.emplace_back([&shared, &start, w] {
      start.arrive_and_wait();
      write_lines(shared, w);
    });
  }
  threads.emplace_back([&own, &start] {
    start.arrive_and_wait();
    write_lines(own, 3);
  });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(shared.failed_writes() + own.failed_writes(), 0u);
  expect_whole_lines(file.path(), 4);
}

// A transport that hands frames over when the test says so.
class FakeBus final : public Bus {
 public:
  struct State {
    std::string channel;
    Receiver receiver;
    bool open = false;
    bool refuse = false;
    std::vector<Frame> sent;
  };
  explicit FakeBus(std::shared_ptr<State> state) : state_(std::move(state)) {}
  void open(const std::string& channel, unsigned, Receiver receiver) override {
    state_->channel = channel;
    state_->receiver = std::move(receiver);
    state_->open = true;
  }
  void send(const Frame& frame) override {
    if (state_->refuse)
      throw BusError("refused");
    state_->sent.push_back(frame);
  }
  void close() override { state_->open = false; }
  bool is_open() const override { return state_->open; }

 private:
  std::shared_ptr<State> state_;
};

class TracingBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    trace_ = std::make_shared<TraceFile>(file_.path());
    bus_ = std::make_unique<TracingBus>(std::make_unique<FakeBus>(inner_), trace_);
  }
  std::vector<std::string> frames_traced() const {
    std::vector<std::string> out;
    for (const auto& line : read_lines(file_.path()))
      out.push_back(line.substr(line.find(')') + 2));
    return out;
  }

  TempFile file_{"bus.log"};
  std::shared_ptr<FakeBus::State> inner_ = std::make_shared<FakeBus::State>();
  std::shared_ptr<TraceFile> trace_;
  std::unique_ptr<TracingBus> bus_;
};

TEST_F(TracingBusTest, TracesSendsTheTransportTook) {
  bus_->open("can0", 1000000, [](const Frame&) {});
  EXPECT_EQ(inner_->channel, "can0");
  EXPECT_TRUE(bus_->is_open());
  bus_->send(Frame(0x603, {0x40, 0x08, 0x10, 0x00}));
  inner_->refuse = true;
  EXPECT_THROW(bus_->send(Frame(0x603, {0x60})), BusError);
  EXPECT_EQ(inner_->sent, (std::vector<Frame>{Frame(0x603, {0x40, 0x08, 0x10, 0x00})}));
  EXPECT_EQ(frames_traced(), (std::vector<std::string>{"can0 603#40081000"}));
  bus_->close();
  EXPECT_FALSE(bus_->is_open());
  EXPECT_FALSE(inner_->open);
}

TEST_F(TracingBusTest, TracesReceivesBeforeHandingThemOn) {
  std::vector<Frame> handed_on;
  std::vector<std::vector<std::string>> traced_by_then;
  bus_->open("can1", 0, [&](const Frame& f) {
    handed_on.push_back(f);
    traced_by_then.push_back(frames_traced());
  });
  const Frame answer(0x583, {0x43, 0x00, 0x10, 0x00, 0x92, 0x01, 0x02, 0x00});
  const Frame empty(0x083, {});
  inner_->receiver(answer);
  inner_->receiver(empty);
  EXPECT_EQ(handed_on, (std::vector<Frame>{answer, empty}));
  ASSERT_EQ(traced_by_then.size(), 2u);
  EXPECT_EQ(traced_by_then[0], (std::vector<std::string>{"can1 583#4300100092010200"}));
  EXPECT_EQ(traced_by_then[1],
            (std::vector<std::string>{"can1 583#4300100092010200", "can1 083#"}));
}

}  // namespace
