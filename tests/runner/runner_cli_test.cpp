// The canopen_runner program against vantle-sim over socketcand: two
// processes sharing the simulated bus, as on a production line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "support/child_process.hpp"

namespace {

TEST(CanopenRunnerProgram, LoadsAScriptIntoVantleSim) {
  vantle::test::ChildProcess sim({VANTLE_SIM_PATH, "--port", "0", "--nodes", "3"});
  const std::string port = std::to_string(vantle::test::announced_port(sim));
  const std::string script =
      ::testing::TempDir() + "runner_cli_" + std::to_string(getpid()) + ".csv";
  std::ofstream(script) << "enable,,0x6040,0,UNSIGNED16,6\n"
                           "bad,,0x5555,0,UNSIGNED8,1\n";
  setenv("VANTLE_CAN_BUS", ("socketcand://127.0.0.1:" + port).c_str(), 1);
  vantle::test::ChildProcess runner({CANOPEN_RUNNER_PATH, "can0", "3", "vantle4.eds", script});
  std::vector<std::string> log;
  try {
    for (;;)
      log.push_back(runner.read_line());
  } catch (const std::runtime_error&) {
    // end of output
  }
  unsetenv("VANTLE_CAN_BUS");
  EXPECT_EQ(log,
            (std::vector<std::string>{
                "can_device=can0", "can_id=3", "edsfile=vantle4.eds", "csvfile=" + script,
                "Establishing a new network...", "Connection succeeded, adding CANopen node...",
                "ERROR: SDO Aborted Error on line 2. Error code 100794368", "Done"}));
  // An ordinary exit status whatever the count.
  EXPECT_EQ(runner.wait(), 0);
}

}  // namespace
