// vantle-sim and canopen_runner as child processes against inputs that never
// end or were never meant for them, and a trace whose reader goes away.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "canopen/eds.hpp"
#include "canopen/network.hpp"
#include "link/bus_choice.hpp"
#include "runner/entry.hpp"
#include "support/child_process.hpp"
#include "support/endless_inputs.hpp"

namespace vantle {
namespace {

std::string temp_path(const std::string& name) {
  return ::testing::TempDir() + "program_inputs_" + std::to_string(getpid()) + "_" + name;
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sets an environment variable for one test.
class Variable {
 public:
  Variable(const char* name, const std::string& value) : name_(name) {
    setenv(name, value.c_str(), 1);
  }
  ~Variable() { unsetenv(name_); }

 private:
  const char* name_;
};

// A program that is to end by itself at once: its output lines until the end
// (a test failure when it stays silent for 10 s), then its exit status.
struct Ended {
  std::vector<std::string> out;
  std::string err;
  int status = -1;
};

Ended run_to_end(const std::vector<std::string>& argv) {
  const std::string err_path = temp_path("stderr");
  Ended ended;
  {
    test::ChildProcess child(argv, err_path);
    try {
      for (;;)
        ended.out.push_back(child.read_line());
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "child output ended") << "the program is still running";
    }
    ended.status = child.stop();
  }
  ended.err = file_text(err_path);
  std::remove(err_path.c_str());
  return ended;
}

std::string named_in_folder(const std::string& path) {
  const auto full = std::filesystem::absolute(path).lexically_normal();
  return full.filename().string() + " in " + full.parent_path().string();
}

TEST(VantleSimProgram, EndlessOrOversizedEdsIsRefusedAtStart) {
  test::EndlessInputs inputs(canopen::kMaxEdsFileSize, file_text("vantle4.eds"), "; filler\n");
  for (const auto& c : inputs.cases()) {
    SCOPED_TRACE(c.name);
    const auto ended = run_to_end({VANTLE_SIM_PATH, "--port", "0", "--eds", c.path});
    EXPECT_EQ(ended.status, 1);
    EXPECT_TRUE(ended.out.empty());
    EXPECT_EQ(ended.err, "vantle-sim: Cannot read EDS file " + named_in_folder(c.path) + ": " +
                             c.reason + "\n");
  }
}

TEST(CanopenRunnerProgram, EndlessOrOversizedScriptIsRefused) {
  test::EndlessInputs inputs(canopen_runner::kMaxScriptFileSize, "enable,,0x6040,0,UNSIGNED16,6\n",
                             "# filler\n");
  const Variable bus("VANTLE_CAN_BUS", "sim:3");
  for (const auto& c : inputs.cases()) {
    SCOPED_TRACE(c.name);
    const auto ended = run_to_end({CANOPEN_RUNNER_PATH, "can0", "3", "vantle4.eds", c.path});
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.err, "canopen_runner: cannot open script " + c.path + ": " + c.reason + "\n");
    EXPECT_THAT(ended.out, ::testing::Not(::testing::Contains("Done")));
  }
}

TEST(VantleSimProgram, RepeatedNodeIdsAreRefused) {
  const std::pair<const char*, int> cases[] = {{"3,3", 3}, {"3,7,3", 3}, {"5,7,9,7", 7}};
  for (const auto& [list, id] : cases) {
    SCOPED_TRACE(list);
    const auto ended = run_to_end({VANTLE_SIM_PATH, "--port", "0", "--nodes", list});
    EXPECT_EQ(ended.status, 2);
    EXPECT_TRUE(ended.out.empty());
    EXPECT_EQ(ended.err, "vantle-sim: bad node list " + std::string(list) + ": node " +
                             std::to_string(id) +
                             " is listed twice (each simulated controller needs an ID of its "
                             "own)\n");
  }
}

TEST(VantleSimProgram, TraceWhoseReaderGoesAwayStopsAndTheServerGoesOn) {
  const std::string fifo = temp_path("trace.fifo");
  const std::string err_path = temp_path("trace.err");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The reader is there when vantle-sim opens the trace, and leaves later;
  // vantle-sim must not inherit it.
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  std::optional<test::ChildProcess> sim;
  {
    const Variable trace("VANTLE_CAN_TRACE", fifo);
    sim.emplace(std::vector<std::string>{VANTLE_SIM_PATH, "--port", "0", "--nodes", "3"}, err_path);
  }
  const auto port = test::announced_port(*sim);
  canopen::Network net(
      link::bus_factory(link::parse_bus_choice("socketcand://127.0.0.1:" + std::to_string(port))));
  net.connect("can0");
  auto node = net.add_node(3, link::kSimEdsPath);
  node->read("StatusWord");
  // The request and its answer are in the pipe.
  std::string traced;
  for (int i = 0; i < 500 && std::count(traced.begin(), traced.end(), '\n') < 2; ++i) {
    char buf[256];
    const ssize_t n = read(reader, buf, sizeof buf);
    if (n > 0)
      traced.append(buf, static_cast<std::size_t>(n));
    else
      usleep(10'000);
  }
  EXPECT_THAT(traced, ::testing::HasSubstr(" can0 603#40"));
  close(reader);

  for (int i = 0; i < 20; ++i)
    ASSERT_NO_THROW(node->read("StatusWord")) << "round trip " << i;
  net.disconnect();
  EXPECT_EQ(sim->stop(), 0);  // ended by our SIGTERM, not by SIGPIPE
  const std::string err = file_text(err_path);
  EXPECT_THAT(err, ::testing::HasSubstr("cannot write the CAN trace " + fifo));
  EXPECT_THAT(err, ::testing::HasSubstr("the trace stops"));
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  std::remove(fifo.c_str());
  std::remove(err_path.c_str());
}

}  // namespace
}  // namespace vantle
