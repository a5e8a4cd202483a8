// The vantle-cli program against vantle-sim in another process, as a
// production line meets it: what it reports stored is what an independent
// master reads back after the node restarts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "support/child_process.hpp"
#include "support/environment.hpp"
#include "support/port_bus.hpp"
#include "support/raw_socketcand_client.hpp"

namespace vantle::test {
namespace {

class CliThroughSim : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{VANTLE_SIM_PATH, "--port", "0", "--nodes", "3"});
    port_ = announced_port(*sim_);
  }

  /// Runs vantle-cli on vantle-sim's bus; its standard output, and its exit
  /// status in `status`.
  std::string cli(std::vector<std::string> args, int& status) {
    args.insert(args.begin(), VANTLE_CLI_PATH);
    set_environment("VANTLE_CAN_BUS", "socketcand://127.0.0.1:" + std::to_string(port_));
    // Its log lines go to standard error with --csv: kept out of the test's own.
    ChildProcess child(args, ::testing::TempDir() + "vantle-cli-stderr.txt");
    clear_environment("VANTLE_CAN_BUS");
    std::string out;
    try {
      for (;;)
        out += child.read_line(std::chrono::seconds(60)) + "\n";
    } catch (const std::exception&) {
      // The end of its output.
    }
    status = child.wait();
    return out;
  }

  /// Restarts node 3 and reads index:subindex by an expedited SDO upload
  /// spoken by hand: nothing of the program's own CANopen stack is involved.
  std::int64_t independent_read_after_reset(int index, int subindex) {
    RawSocketcandClient raw(port_);
    EXPECT_TRUE(raw.join(bus_of_port("can0"), true));
    raw.send("< send 000 2 81 03 >");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto value = independent_sdo_read(raw, 3, index, subindex);
    EXPECT_TRUE(value) << "no answer from node 3";
    return value ? std::int64_t{*value} : -1;
  }

  std::unique_ptr<ChildProcess> sim_;
  std::uint16_t port_ = 0;
};

TEST_F(CliThroughSim, TheCalibratedBiasesReportedStoredAreReadBackAfterAReset) {
  int status = -1;
  const std::string out = cli({"--json", "--yes", "calibrate", "bias", "--node", "3"}, status);
  ASSERT_EQ(status, 0) << out;
  const auto doc = nlohmann::json::parse(out);
  const auto& node = doc["nodes"][0];
  EXPECT_EQ(node["outcome"], "done");
  EXPECT_EQ(node["stored"], nlohmann::json::parse(R"(["Alpha.Bias", "Beta.Bias"])"));
  EXPECT_EQ(independent_read_after_reset(0x3008, 3), node["measured"]["Alpha.Bias"]);
  EXPECT_EQ(independent_read_after_reset(0x3009, 3), node["measured"]["Beta.Bias"]);
}

TEST_F(CliThroughSim, AnUploadedScriptIsReadBackAfterAReset) {
  const std::string path = ::testing::TempDir() + "cli-through-sim.csv";
  std::ofstream(path) << "speed,,0x6081,0,UNSIGNED32,4321\n";
  int status = -1;
  const std::string out = cli({"upload", path, "--node", "3"}, status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("Saving OD entries\nRebooting vantle\n"), std::string::npos) << out;
  EXPECT_EQ(independent_read_after_reset(0x6081, 0), 4321);
}

// An engineer's record of a run: a test started by one command, its numbers
// written to a file by the next. vantle-sim keeps the bus between them, and
// the monitor does not reset the node it watches.
TEST_F(CliThroughSim, TheMonitorsCsvRecordsATestTheCommandBeforeStarted) {
  int status = -1;
  cli({"test", "velocity", "100", "--node", "3"}, status);
  ASSERT_EQ(status, 0);
  const std::string csv = cli({"monitor", "--node", "3", "--seconds", "1", "--csv"}, status);
  ASSERT_EQ(status, 0) << csv;
  std::istringstream in(csv);
  std::string header, row, last;
  std::getline(in, header);
  EXPECT_EQ(header, "time_s,bus_voltage_V,amplifier_temp_C,position_deg,speed_rpm");
  int rows = 0;
  while (std::getline(in, row)) {
    ++rows;
    last = row;
  }
  // A frame at every SYNC while the shaft turns: some 100 in the second.
  EXPECT_GE(rows, 50) << csv;
  const double speed = std::stod(last.substr(last.rfind(',') + 1));
  EXPECT_NEAR(speed, 100, 2) << last;
}

}  // namespace
}  // namespace vantle::test
