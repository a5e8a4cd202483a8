// vantle-sim and canopen_runner as child processes against inputs that never
// end or were never meant for them, and a trace whose reader goes away.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
#include "support/environment.hpp"
#include "support/portable.hpp"

namespace vantle {
namespace {

std::string temp_path(const std::string& name) {
  return ::testing::TempDir() + "program_inputs_" + std::to_string(test::process_id()) + "_" + name;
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
    test::set_environment(name, value);
  }
  ~Variable() { test::clear_environment(name_); }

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

// VANTLE_CAN_TRACE=/dev/stdout vantle-sim | head
// A trace on /dev/stdout, and the program stopped by SIGTERM: POSIX only.
#if !defined(_WIN32)
TEST(VantleSimProgram, TraceOnStandardOutputWhoseReaderGoesAwayStopsAndTheServerGoesOn) {
  const std::string err_path = temp_path("trace.err");
  std::optional<test::ChildProcess> sim;
  {
    const Variable trace("VANTLE_CAN_TRACE", "/dev/stdout");
    sim.emplace(std::vector<std::string>{VANTLE_SIM_PATH, "--port", "0", "--nodes", "3"}, err_path);
  }
  const auto port = test::announced_port(*sim);
  canopen::Network net(
      link::bus_factory(link::parse_bus_choice("socketcand://127.0.0.1:" + std::to_string(port))));
  net.connect("can0");
  auto node = net.add_node(3, link::kSimEdsPath);
  node->read("StatusWord");
  // The request is traced after the port line, behind the node's boot-up.
  bool request_traced = false;
  for (int i = 0; i < 5 && !request_traced; ++i)
    request_traced = sim->read_line().ends_with(" can0 603#4041600000000000");
  EXPECT_TRUE(request_traced);
  sim->close_output();

  for (int i = 0; i < 20; ++i)
    ASSERT_NO_THROW(node->read("StatusWord")) << "round trip " << i;
  net.disconnect();
  // Ended by our SIGTERM, after its last line to the gone reader, not by SIGPIPE.
  EXPECT_EQ(sim->stop(), 0);
  const std::string err = file_text(err_path);
  EXPECT_THAT(err, ::testing::HasSubstr("cannot write the CAN trace /dev/stdout"));
  EXPECT_THAT(err, ::testing::HasSubstr("the trace stops"));
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  std::remove(err_path.c_str());
}
#endif

}  // namespace
}  // namespace vantle
