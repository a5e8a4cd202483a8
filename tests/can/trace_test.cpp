// The bus trace: its line format, appending after what is there, the failures
// of the file it writes, and the file named in the environment.
#include "can/trace.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#endif

#include "can/trace_fixture.hpp"
#include "support/environment.hpp"

namespace {

using namespace vantle::can;
using std::chrono::microseconds;
using std::chrono::nanoseconds;
using std::chrono::system_clock;
using trace_test::MatchesPattern;
using trace_test::read_all;
using trace_test::read_lines;
using trace_test::temp_path;
using trace_test::TempFile;

// Counts from the epoch in microseconds, with extra_ns for a part below one. duration_cast cuts to
// the tick of system_clock, so at(5, 999) is 5.999 us on a nanosecond clock and 5.9 us where a
// tick is 100 ns. The expected text is 0.000005 either way.
system_clock::time_point at(long long us, long long extra_ns = 0) {
  return system_clock::time_point(
      std::chrono::duration_cast<system_clock::duration>(microseconds(us) + nanoseconds(extra_ns)));
}

// One time, channel and frame with the exact text they must give. The line includes its newline,
// because format_trace_line returns it as part of the line.
struct FormatCase {
  const char* what;
  system_clock::time_point when;
  std::string channel;
  Frame frame;
  std::string line;
};

TEST(TraceLine, IsCandumpLogFormat) {
  // The stamp is split into seconds and six digits: 1734261234123456 us becomes 1734261234.123456.
  // A blank or tab in the channel name turns into an underscore and an empty name into "-", so
  // each line keeps its three blank-separated fields.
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
  // The unnamed stream is destroyed at the end of this statement, so its line is written and the
  // file closed before the trace opens the same path.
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
  // The whole line has to match, not just a part of it, so a second frame run into this one would
  // fail.
  EXPECT_THAT(lines[1], MatchesPattern(R"(\([0-9]+\.[0-9]{6}\) can0 605#40001000)"));
  EXPECT_THAT(lines[2], MatchesPattern(R"(\([0-9]+\.[0-9]{6}\) can1 585#)"));
  // The time of day, not the process's own clock.
  const long long stamp = std::stoll(lines[1].substr(1));
  // stoll stops at the dot, leaving whole seconds to compare. A stamp counted from the start of
  // the process or the machine would miss the hour's tolerance by decades.
  const long long now =
      std::chrono::duration_cast<std::chrono::seconds>(system_clock::now().time_since_epoch())
          .count();
  EXPECT_LE(std::llabs(now - stamp), 3600);
}

TEST(TraceFile, OpenFailureNamesTheFile) {
  // The file name carries folders that nothing creates, so the open fails for want of a parent
  // directory. The constructor must throw then, since it has no other way to tell the caller.
  const std::string path = temp_path("no/such/folder/x.log");
  ASSERT_THAT([&] { TraceFile trace(path); },
              ::testing::ThrowsMessage<BusError>(::testing::HasSubstr(path)))
      << "opened " << path;
}

#ifdef __linux__
// A file that is always full: Linux's /dev/full.
TEST(TraceFile, FailedWritesAreCountedAndReportedOnce) {
  // Opening /dev/full succeeds and each write to it fails with ENOSPC, so the failures arise in
  // record(). An exception from there would fail the test, as nothing here catches it.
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
  // To be asserted before any other use, because the constructor keeps a failed creation to
  // itself.
  bool made() const { return server_ != INVALID_HANDLE_VALUE; }
  const std::string& path() const { return path_; }
  // Waits until the writer has sent something, then returns at most 127 bytes. If ReadFile fails,
  // n is 0 and the result is empty.
  std::string read() {
    char seen[128] = {};
    DWORD n = 0;
    ::ReadFile(server_, seen, sizeof seen - 1, &n, nullptr);
    return std::string(seen, n);
  }
  // Resetting the handle makes a second call harmless; the destructor makes one after the test has
  // already closed the reader.
  void close_reader() {
    if (server_ != INVALID_HANDLE_VALUE)
      ::CloseHandle(server_);
    server_ = INVALID_HANDLE_VALUE;
  }

 private:
  // Must stay ahead of server_: members are initialised in the order they are declared, and
  // creating the pipe reads this name.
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
  // All three records count as failed, yet only one line is reported, so a trace that has stopped
  // goes on counting what it loses.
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
  // The trace has its own descriptor by now, so this leaves it as the only writer. Closing earlier
  // would take away the /proc entry that the trace opens.
  close(fds[1]);
  trace.record("can0", Frame(0x605, {1}));
  // Zeroed, and read one byte short of its size, so that the text always ends in a null for the
  // matcher.
  char seen[128] = {};
  ASSERT_GT(read(fds[0], seen, sizeof seen - 1), 0);
  EXPECT_THAT(seen, ::testing::EndsWith(" can0 605#01\n"));

  // With the last read end gone, a write fails with EPIPE and raises SIGPIPE, whose default action
  // ends the process. Getting past the loop below is therefore part of what is tested.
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
  // With a null set the call changes nothing and only fetches the current mask. A SIGPIPE left
  // blocked would show here, and one raised but never consumed would show among the pending
  // signals.
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  EXPECT_FALSE(sigismember(&mask, SIGPIPE));
}

#endif

// What the stand-in writer does with each line in turn, as a file system
// that fills up and frees space again would.
enum class Write { Whole, Part, FirstByte, NoSpace };

// A case pairs what happens to each write with the frames that survive. In the first, 0x101 goes
// out whole, 0x102 is halved and taken back, 0x103 writes nothing and 0x104 is whole, which leaves
// 101 and 104.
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
    // An earlier line that must survive: taking back a fragment may cut the file only to where
    // that fragment began.
    std::ofstream(file.path(), std::ios::binary) << "(1.000000) can0 000#\n";
    std::size_t call = 0;
    TraceFile trace(file.path(), [&](int fd, const char* data, std::size_t size) -> ssize_t {
      // One entry per record: if the trace called the writer again for the rest of a line, it
      // would use up the next frame's entry, and at() throws past the end of the list.
      switch (c.writes.at(call++)) {
        case Write::Whole:
          return ::write(fd, data, size);
        case Write::Part:
          // Half a line never reaches its newline, so a fragment left in the file would run into
          // the next line.
          return ::write(fd, data, size / 2);
        case Write::FirstByte:
          return ::write(fd, data, 1);
        case Write::NoSpace:
          // Follows the convention of write(): -1 with the reason in errno.
          errno = ENOSPC;
          return -1;
      }
      return -1;
    });
    ::testing::internal::CaptureStderr();
    for (std::size_t i = 0; i < c.writes.size(); ++i) {
      // Number, id and data agree, so the second frame reads 102#02 and a surviving line tells
      // which record wrote it.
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
      // Skips the parenthesis and the blank after it, leaving for example "can0 101#01".
      frames.push_back(lines[i].substr(lines[i].find(')') + 2));
    }
    EXPECT_EQ(frames, c.lines);
    // The third case ends on a cut line with no record after it, so the fragment must be removed
    // at once and not by the next record.
    EXPECT_THAT(read_all(file.path()), ::testing::EndsWith("\n"));
    // Every frame missing from the file counts once: 4 - 2, 2 - 1 and 4 - 1 in the three cases.
    EXPECT_EQ(trace.failed_writes(), c.writes.size() - c.lines.size());
    // A full disk may get space again, so unlike a pipe without a reader it does not end the
    // trace.
    EXPECT_FALSE(trace.stopped());
    // One report per trace, even in the third case, where a whole line comes between two failures.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

TEST(TraceFile, LineCutShortStaysWhenAnotherWriterHasAppendedAfterIt) {
  TempFile file("short_shared.log");
  TraceFile other(file.path());
  // Only the first write is cut; any later one would go out whole.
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
  // The fragment has no newline, so the two writers' texts form a single line. Cutting the file
  // back to the fragment's start would have removed the other writer's line too.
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
  // The values point into unusable and file, which must outlive this list. Unset and empty are
  // separate cases with the same outcome: no trace and no message.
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
    // Returns null for a path that cannot be opened, where the TraceFile constructor throws, so a
    // bad setting costs only the trace.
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
      // Read while the trace is still open, so record() must have passed the line to the file by
      // the time it returns.
      EXPECT_THAT(read_all(c.value), ::testing::EndsWith(" can0 77F#\n"));
    }
  }
}

}  // namespace
