// The canopen_runner program against vantle-sim over socketcand: two
// processes sharing the simulated bus, as on a production line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/child_process.hpp"
#include "support/environment.hpp"
#include "support/portable.hpp"

namespace {

TEST(CanopenRunnerProgram, LoadsAScriptIntoVantleSim) {
  // Port 0 leaves the choice of a free port to the system, so the real number has to be read back
  // from the simulator before the bus address can be built.
  vantle::test::ChildProcess sim({VANTLE_SIM_PATH, "--port", "0", "--nodes", "3"});
  const std::string port = std::to_string(vantle::test::announced_port(sim));
  // The process id keeps test processes running at the same time from overwriting each other's
  // script.
  const std::string script =
      ::testing::TempDir() + "runner_cli_" + std::to_string(vantle::test::process_id()) + ".csv";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the runner opens it.
  std::ofstream(script) << "enable,,0x6040,0,UNSIGNED16,6\n"
                           "bad,,0x5555,0,UNSIGNED8,1\n";
  // This has to be set before the runner starts, because a child takes its environment when it is
  // created.
  vantle::test::set_environment("VANTLE_CAN_BUS", "socketcand://127.0.0.1:" + port);
  vantle::test::ChildProcess runner({CANOPEN_RUNNER_PATH, "can0", "3", "vantle4.eds", script});
  std::vector<std::string> log;
  // The loop has no exit of its own: read_line throws at the end of the output, and that ends the
  // collection.
  try {
    for (;;)
      log.push_back(runner.read_line());
  } catch (const std::runtime_error&) {
    // end of output
  }
  vantle::test::clear_environment("VANTLE_CAN_BUS");
  EXPECT_EQ(log,
            (std::vector<std::string>{
                "can_device=can0", "can_id=3", "edsfile=vantle4.eds", "csvfile=" + script,
                "Establishing a new network...", "Connection succeeded, adding CANopen node...",
                "ERROR: SDO Aborted Error on line 2. Error code 100794368", "Done"}));
  // An ordinary exit status whatever the count.
  EXPECT_EQ(runner.wait(), 0);
}

/// Everything a child writes on standard output.
std::vector<std::string> all_lines(vantle::test::ChildProcess& child) {
  // Returns once read_line throws std::runtime_error, so it blocks until the child's output ends.
  // Other exception types pass through to the test.
  std::vector<std::string> out;
  try {
    for (;;)
      out.push_back(child.read_line());
  } catch (const std::runtime_error&) {
    // end of output
  }
  return out;
}

TEST(CanopenRunnerProgram, StrictExitStatusSaysWhetherEveryLineWasDone) {
  vantle::test::ChildProcess sim({VANTLE_SIM_PATH, "--port", "0", "--nodes", "3"});
  const std::string port = std::to_string(vantle::test::announced_port(sim));
  vantle::test::set_environment("VANTLE_CAN_BUS", "socketcand://127.0.0.1:" + port);
  // With --strict, an aborted write, a refused script and a mere warning each give status 1. The
  // last line tells them apart in part: a script refused by validation ends with its error and
  // does not reach "Done".
  struct Case {
    const char* what;
    const char* script;
    bool strict;
    int status;
    const char* last_line;
  } cases[] = {
      {"clean", "enable,,0x6040,0,UNSIGNED16,6\n", true, 0, "Done"},
      {"a write the node aborts", "bad,,0x5555,0,UNSIGNED8,1\n", true, 1, "Done"},
      {"the same without --strict", "bad,,0x5555,0,UNSIGNED8,1\n", false, 0, "Done"},
      {"refused by validation", "enable,,0x6040,0,UNSIGNED16\n", true, 1,
       "Error (line 1): Invalid line format - invalid number of tokens (6 expected)"},
      {"only a warning", "c,CONTROL_WAIT_FOR,,,UNSIGNED8,1\nenable,,0x6040,0,UNSIGNED16,6\n", true,
       1, "Done"},
  };
  // Every case talks to the same simulator, while each one starts a fresh runner. The script path
  // repeats too, and opening the stream truncates what the previous case wrote.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string script = ::testing::TempDir() + "runner_strict_" +
                               std::to_string(vantle::test::process_id()) + ".csv";
    std::ofstream(script) << c.script;
    std::vector<std::string> argv{CANOPEN_RUNNER_PATH};
    if (c.strict)
      argv.push_back("--strict");
    for (const std::string a : {"can0", "3", "vantle4.eds"})
      argv.push_back(a);
    argv.push_back(script);
    vantle::test::ChildProcess runner(argv);
    // The output is drained before wait, so the child cannot stall on a full pipe while the test
    // waits for it to exit.
    const auto log = all_lines(runner);
    // Calling back() on an empty vector is undefined, so an empty log has to stop the test here.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), c.last_line);
    EXPECT_EQ(runner.wait(), c.status);
  }
  vantle::test::clear_environment("VANTLE_CAN_BUS");
}

TEST(CanopenRunnerProgram, HelpGoesToStandardOutputWithStatusZero) {
  // No simulator is started and no bus address is set, so help must be answered before a
  // connection is attempted.
  vantle::test::ChildProcess runner({CANOPEN_RUNNER_PATH, "--help"});
  const auto lines = all_lines(runner);
  EXPECT_EQ(runner.wait(), 0);
  std::string text;
  for (const auto& l : lines)
    text += l + "\n";
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(),
            "Usage: canopen_runner [--strict] CAN_PORT NODE_ID EDS_FILE SCRIPT_FILE");
  EXPECT_NE(text.find("Loads a CSV configuration script into one CANopen node"), std::string::npos);
  EXPECT_NE(text.find("README, section \"Configuration scripts\""), std::string::npos);
  EXPECT_NE(text.find("Exit status:"), std::string::npos);
  EXPECT_NE(text.find("--strict"), std::string::npos);
}

TEST(CanopenRunnerProgram, BadArgumentsGiveStatus2AndNothingOnStandardOutput) {
  // The lists cover a missing script file, an unknown option that merely begins like --strict, and
  // a node id above CANopen's limit of 127. No simulator runs here either.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"can0", "3", "vantle4.eds"},
        std::vector<std::string>{"--strictly", "can0", "3", "vantle4.eds", "x.csv"},
        std::vector<std::string>{"can0", "300", "vantle4.eds", "x.csv"}}) {
    std::vector<std::string> argv{CANOPEN_RUNNER_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    vantle::test::ChildProcess runner(argv);
    EXPECT_TRUE(all_lines(runner).empty()) << args[0];
    EXPECT_EQ(runner.wait(), 2) << args[0];
  }
}

}  // namespace
