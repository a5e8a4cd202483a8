// The bus trace appended to by several writers at once, threads and
// processes: no line torn, none lost, each writer's in its own order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <latch>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "can/trace.hpp"

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

#include "can/trace_fixture.hpp"

namespace {

using namespace vantle::can;
using trace_test::MatchesPattern;
using trace_test::read_lines;
using trace_test::TempFile;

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

}  // namespace
