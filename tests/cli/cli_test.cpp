// vantle-cli end to end on the in-process simulated bus, on a virtual clock:
// each command once, its --json document read back, the warning's question
// with each answer and without one, and the exit statuses.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "can/virtual_bus.hpp"
#include "canopen/datatype.hpp"
#include "cli/program.hpp"
#include "drive/motion.hpp"
#include "link/bus_choice.hpp"
#include "operations/upload.hpp"
#include "sim/vantle/simulated_bus.hpp"
#include "sim/vantle/vantle_drive.hpp"
#include "support/environment.hpp"
#include "support/port_bus.hpp"
#include "support/portable.hpp"
#include "support/simulated_world.hpp"
#include "util/clock.hpp"

namespace vantle::cli {
namespace {

using canopen::to_int64;
using Strings = std::vector<std::string>;
using nlohmann::json;

// Splits at newlines. The newline that ends the text adds no empty line, but blank lines inside
// are kept: "a\n\nb\n" gives "a", "" and "b". Empty text gives no lines.
Strings lines_of(const std::string& text) {
  Strings out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

// Compares whole lines, so a message with anything before or after it on its line does not count.
// Tests that want a part of the text search the string itself.
bool contains(const Strings& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// What one command left behind. log() suits runs whose standard output is the plain log; with
// --json that output is one document, which document() parses, throwing if it is not valid JSON,
// and the log lines are in its "log" array.
struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
  Strings log() const { return lines_of(out); }
  json document() const { return json::parse(out); }
};

// Runs commands in this process against a simulated bus that outlives each of them. A test can
// therefore prepare the drives before a command, inspect them after it, and run a second command
// that finds them as the first left them.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder,
    // which TearDown removes whole.
    folder_ = std::filesystem::temp_directory_path() /
              ("vantle-cli-test-" + std::to_string(vantle::test::process_id()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  CliRun cli(const Strings& args) {
    CliRun run;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    run.status = main_with(args);
    // Moves no time, but comes before the captures end, so that anything it causes to be printed
    // still belongs to this command.
    clock_->advance(Duration::zero());
    run.err = testing::internal::GetCapturedStderr();
    run.out = testing::internal::GetCapturedStdout();
    return run;
  }

  /// The simulated controllers on can0, made before the command so that a
  /// test can adjust them.
  sim::SimulatedBus& sim_bus(const std::vector<int>& ids) {
    return sim::simulated_bus(test::bus_of_port("can0"), ids, "vantle4.eds");
  }
  // The bus must exist and hold this id, since the result is dereferenced; a lookup of an id that
  // is not on the bus gives a null pointer. Tests that expect a node to be gone ask the bus
  // directly.
  sim::SimNode& sim_node(int id) {
    return *sim::find_simulated_bus(test::bus_of_port("can0"))->node(id);
  }
  sim::VantleDrive& sim_drive(int id) {
    return *sim::find_simulated_bus(test::bus_of_port("can0"))->drive(id);
  }
  // Reads the value from the simulated node itself, not through the program, so it shows what
  // really reached the drive.
  std::int64_t integer(int id, const char* name) { return to_int64(sim_node(id).value(name)); }

  std::string file(const std::string& name, const std::string& text) {
    const auto path = (folder_ / name).string();
    // The temporary stream closes at the end of this statement, so the text is on disk before a
    // command gets the path. An existing file of that name is overwritten.
    std::ofstream(path) << text;
    return path;
  }

  // Must stay above clock_, which is a reference initialised from it; members are initialised in
  // the order they are declared.
  test::SimulatedWorld world_;
  const std::shared_ptr<VirtualClock>& clock_ = world_.clock();
  std::filesystem::path folder_;
};

TEST_F(CliTest, ScanListsTheNodesWithTheirFirmwareVersions) {
  sim_bus({3, 7});
  const CliRun text = cli({"--simulate=3,7", "scan"});
  EXPECT_EQ(text.status, 0) << text.err;
  const Strings log = text.log();
  for (const char* line : {"Establishing a new network...", "Found node 3!", "Found node 7!",
                           "Node 3: firmware version 1.0.3", "Node 7: firmware version 1.0.3"})
    EXPECT_TRUE(contains(log, line)) << line << "\n" << text.out;
  EXPECT_FALSE(contains(log, "Booting...")) << "a scan only looks";
  EXPECT_EQ(text.err, "");

  const CliRun doc = cli({"--simulate=3,7", "--json", "scan"});
  EXPECT_EQ(doc.status, 0);
  const json j = doc.document();
  EXPECT_EQ(j["program"], "vantle-cli");
  // The document repeats the arguments as given, options included and without the program name.
  EXPECT_EQ(j["command"], (Strings{"--simulate=3,7", "--json", "scan"}));
  EXPECT_EQ(j["outcome"], "done");
  EXPECT_EQ(j["exit_status"], 0);
  ASSERT_EQ(j["nodes"].size(), 2u);
  EXPECT_EQ(j["nodes"][0]["node"], 3);
  EXPECT_EQ(j["nodes"][1]["node"], 7);
  EXPECT_EQ(j["nodes"][1]["firmware_version"], "1.0.3");
  EXPECT_TRUE(contains(j["log"].get<Strings>(), "Found node 7!"));
  // Each unit's identity object, as numbers; the times in UTC.
  for (const json& node : j["nodes"]) {
    // Comparing whole objects ignores the order of keys but fails on a missing or an additional
    // one.
    EXPECT_EQ(node["identity"],
              json::parse(R"({"vendor": 2583, "product": 4, "revision": 65536, "serial": 0})"));
  }
  const std::regex utc(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
  EXPECT_TRUE(std::regex_match(j["started"].get<std::string>(), utc)) << j["started"];
  EXPECT_TRUE(std::regex_match(j["finished"].get<std::string>(), utc)) << j["finished"];
  // UTC times of this fixed width sort as text in the order of time. They may be equal, as the
  // format stops at whole seconds.
  EXPECT_LE(j["started"].get<std::string>(), j["finished"].get<std::string>());

  // A command on one node gives that node's identity too.
  const CliRun one = cli({"--simulate=3,7", "--json", "test", "idle", "--node", "7"});
  // Stops the test here on failure, because the next check indexes into the document.
  ASSERT_EQ(one.status, 0) << one.out;
  // The first entry is node 7 although node 3 is on the bus too: the document lists the node the
  // command worked on.
  EXPECT_EQ(one.document()["nodes"][0]["identity"]["vendor"], 2583);
}

TEST_F(CliTest, AnEmptyBusOrAMissingNodeIsAFailure) {
  const CliRun empty = cli({"--simulate=", "scan"});
  EXPECT_EQ(empty.status, 1);
  EXPECT_TRUE(contains(empty.log(), "No Vantles Found"));
  EXPECT_NE(empty.err.find("No Vantles Found!"), std::string::npos) << empty.err;

  // The bus of the run before is still there, without nodes, and --simulate does not refill an
  // existing bus. Without this, node 3 would not be found either.
  sim::remove_simulated_buses();
  const CliRun missing = cli({"--simulate=3", "test", "velocity", "10", "--node", "4"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "vantle-cli: node 4 is not on the bus (found: 3)\n");
}

TEST_F(CliTest, SetIdGivesTheNodeItsNewIdAndRefusesWhatTheWindowRefuses) {
  sim_bus({3, 7});
  struct Case {
    const char* new_id;
    const char* refusal;
  } refusals[] = {
      {"7", "ID already in use!"}, {"0", "Invalid CAN ID!"}, {"128", "Invalid CAN ID!"}};
  // 0 and 128 lie just outside the valid ids, 1 to 127, and 7 belongs to the other node. Each must
  // be refused before the change begins, which the missing log line shows.
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.new_id);
    const CliRun run = cli({"--simulate=3,7", "set-id", c.new_id, "--node", "3"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, std::string(c.refusal) + "\n");
    EXPECT_FALSE(contains(run.log(), "Setting new node..."));
  }
  EXPECT_EQ(sim_node(3).node_id(), 3);

  const CliRun run = cli({"--simulate=3,7", "--json", "set-id", "5", "--node", "3"});
  EXPECT_EQ(run.status, 0) << run.out;
  const json j = run.document();
  EXPECT_EQ(j["outcome"], "done");
  // The whole list is compared, so this is also a check that nothing but the new id was written.
  EXPECT_EQ(j["nodes"][0]["written"], json::parse(R"([{"object": "NetCfg", "value": 5}])"));
  EXPECT_TRUE(contains(j["log"].get<Strings>(), "Found node 5!"));
  EXPECT_EQ(j["log"].back(), "Node 3 is now node 5");
  EXPECT_EQ(sim::find_simulated_bus(test::bus_of_port("can0"))->node(3), nullptr);
  EXPECT_NE(sim::find_simulated_bus(test::bus_of_port("can0"))->node(5), nullptr);
  // A later command, which starts with a reset of every node, finds it there.
  const auto later = cli({"--simulate=3,7", "test", "idle", "--node", "5"});
  // The node is found under 5 although the command line still says 3,7: the existing bus counts,
  // not the list.
  EXPECT_EQ(later.status, 0);
  EXPECT_TRUE(contains(later.log(), "Booting..."));
  EXPECT_TRUE(contains(later.log(), "Found node 5!"));
}

TEST_F(CliTest, MonitorCsvHasOneRowPerFrameWithTheLatestValuesOfBoth) {
  sim_bus({3});
  // The forced voltage is in tenths of a volt, so 241 must appear as 24.1 in the rows; the
  // temperature is in whole degrees.
  sim_drive(3).force_bus_voltage(241);
  sim_drive(3).force_temperature(35);
  // The shaft is turned by hand every 0.1 s: each turn makes one TPDO 4
  // frame at the next SYNC; TPDO 3 comes with every 10th SYNC on its own.
  auto turning = clock_->start_timer(seconds(0.1), [this] { sim_drive(3).turn_shaft(4096); });
  const CliRun run = cli({"--simulate=3", "monitor", "--node", "3", "--seconds", "1", "--csv"});
  // Ends the hand turning before the results are examined; the later run starts a timer of its
  // own.
  turning.reset();
  EXPECT_EQ(run.status, 0) << run.err;
  const Strings rows = run.log();
  // The header and at least eleven rows. It has to stop the test on failure, since rows[0] is read
  // next.
  ASSERT_GE(rows.size(), 12u) << run.out;
  EXPECT_EQ(rows[0], "time_s,bus_voltage_V,amplifier_temp_C,position_deg,speed_rpm");
  // Each row carries the latest values of both frames: the voltage and the
  // temperature from the first TPDO 3 on, the position from the first TPDO 4
  // on; a position that moves moves by one hand turn.
  double last_time = -1;
  // Empty until a row carries a position, which keeps "none seen yet" apart from a position of 0.
  std::optional<double> last_position;
  int supplied = 0, moved = 0;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i]);
    std::vector<std::string> fields;
    std::istringstream in(rows[i]);
    for (std::string f; std::getline(in, f, ',');)
      fields.push_back(f);
    // getline yields no field after a final comma: "0.1,24.1,35,," splits into four, not five.
    // Padding with empty strings makes all five columns safe to index.
    fields.resize(5);
    const double time = std::stod(fields[0]);
    // Time may stand still between two rows, as both frames can arrive at the same moment, but it
    // may not go back.
    EXPECT_GE(time, last_time);
    EXPECT_LE(time, 1.0);
    last_time = time;
    if (!fields[1].empty()) {
      EXPECT_EQ(fields[1], "24.1");
      EXPECT_EQ(fields[2], "35");
      ++supplied;
    } else {
      EXPECT_EQ(fields[2], "");
      EXPECT_EQ(supplied, 0) << "a value once carried stays in every later row";
    }
    if (fields[3].empty()) {
      EXPECT_FALSE(last_position) << "a value once carried stays in every later row";
      // There is no position to convert, and std::stod throws on an empty string.
      continue;
    }
    const double position = std::stod(fields[3]);
    // Exact comparison is right here: a row made by the other frame repeats the same text, which
    // parses to the same number and is not counted as a move.
    if (last_position && position != *last_position) {
      // One hand turn of the motor: 360 / ratio degrees at the output.
      EXPECT_NEAR(position - *last_position, 360 / drive::kGearRatio, 0.002);
      ++moved;
    }
    last_position = position;
  }
  EXPECT_GE(supplied, 9);
  EXPECT_GE(moved, 5);
  // The log went to standard error, so that standard output is the CSV.
  EXPECT_NE(run.err.find("Turning on ADC Monitor"), std::string::npos);
  EXPECT_NE(run.err.find("Turning off ADC Monitor"), std::string::npos);
  EXPECT_EQ(run.out.find("Turning"), std::string::npos);

  turning = clock_->start_timer(seconds(0.1), [this] { sim_drive(3).turn_shaft(4096); });
  const CliRun doc = cli({"--simulate=3", "--json", "monitor", "--node", "3", "--seconds", "0.5"});
  turning.reset();
  const json j = doc.document();
  ASSERT_GE(j["samples"].size(), 3u);
  EXPECT_EQ(j["sample_count"], j["samples"].size());
  EXPECT_EQ(j["samples"].back()["bus_voltage_V"], 24.1);
  EXPECT_EQ(j["samples"].back()["amplifier_temp_C"], 35);
}

// A drive at rest sends no TPDO 4, but its TPDO 3 still makes ten rows a
// second, with the supply and the temperature; --interval makes one row per
// period instead, with the latest values.
TEST_F(CliTest, MonitorRecordsADriveAtRestAndAtAFixedInterval) {
  sim_bus({3});
  sim_drive(3).force_bus_voltage(480);
  sim_drive(3).force_temperature(41);
  // The limits are inclusive. Ten frames in the second may come out as 9 to 11 rows, depending on
  // where the recording begins and ends; a 0.25 s interval gives exactly 4.
  const struct {
    Strings interval;
    std::size_t rows_min, rows_max;
  } cases[] = {{{}, 9, 11}, {{"--interval", "0.25"}, 4, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.interval.empty() ? "per frame" : "every 0.25 s");
    Strings args{"--simulate=3", "--json", "monitor", "--node", "3", "--seconds", "1"};
    args.insert(args.end(), c.interval.begin(), c.interval.end());
    const CliRun run = cli(args);
    ASSERT_EQ(run.status, 0) << run.out;
    const json samples = run.document()["samples"];
    EXPECT_GE(samples.size(), c.rows_min);
    EXPECT_LE(samples.size(), c.rows_max);
    ASSERT_FALSE(samples.empty());
    const json& last = samples.back();
    EXPECT_EQ(last["bus_voltage_V"], 48);
    EXPECT_EQ(last["amplifier_temp_C"], 41);
    if (!c.interval.empty()) {
      // The first row comes after one full period, hence i + 1: 0.25, 0.5, 0.75 and 1.0 s. The
      // tolerance is a little more than the 10 ms between two SYNCs.
      for (std::size_t i = 0; i < samples.size(); ++i)
        EXPECT_NEAR(samples[i]["time_s"].get<double>(), 0.25 * static_cast<double>(i + 1), 0.011);
    }
  }
}

// The monitor only looks: a test started by an earlier command goes on, and
// its numbers are what the monitor records.
TEST_F(CliTest, MonitorRecordsATestAnEarlierCommandStarted) {
  sim_bus({3});
  ASSERT_EQ(cli({"--simulate=3", "test", "velocity", "100", "--node", "3"}).status, 0);
  // Virtual time passes between commands only when the test advances it; without this the monitor
  // would also record the run-up.
  clock_->advance(seconds(1));  // the drive gets up to speed
  const CliRun run = cli({"--simulate=3", "--json", "monitor", "--node", "3", "--seconds", "1"});
  EXPECT_EQ(run.status, 0) << run.out;
  const json j = run.document();
  // A command that boots the nodes would reset the drive and so end the test it is meant to watch.
  EXPECT_FALSE(contains(j["log"].get<Strings>(), "Booting..."));
  // TPDO 4 goes at every SYNC while the shaft turns: 100 a second.
  ASSERT_GE(j["samples"].size(), 90u);
  EXPECT_NEAR(j["samples"].back()["speed_rpm"].get<double>(), 100, 1);
  EXPECT_EQ(integer(3, "SetModeOfOperation"), 3);
}

TEST_F(CliTest, MonitorStopsATestOnAnOverheatingAmplifier) {
  sim_bus({3});
  sim_drive(3).force_temperature(101);
  auto turning = clock_->start_timer(seconds(0.1), [this] { sim_drive(3).turn_shaft(4096); });
  const CliRun run = cli({"--simulate=3", "monitor", "--node", "3", "--seconds", "0.5"});
  turning.reset();
  EXPECT_EQ(run.status, 1);
  // Without --csv and --json the log goes to standard output, together with the rows.
  const Strings log = run.log();
  // As the window does, every refresh of the overheating amplifier's values
  // (TPDO 3, ten a second) stops the test again.
  EXPECT_GE(std::count(log.begin(), log.end(), "Vantle Overheating - Stopping test..."), 2);
  EXPECT_EQ(integer(3, "SetModeOfOperation"), 0);
}

TEST_F(CliTest, EachQuickTestPutsTheNodeInItsModeAndSendsItsCommand) {
  sim_bus({3});
  // object and line may be null, which leaves out the checks that use them: idle sends no value
  // after its mode, and the homing case names no log line.
  struct Case {
    Strings args;
    int mode;
    const char* object;
    std::int64_t value;
    const char* line;
  } cases[] = {
      {{"velocity", "100"},
       3,
       "TargetVelocity",
       std::llround(drive::speed_counts_per_second(100)),
       "Set TargetVelocity = 100 RPM"},
      {{"home", "-77"}, 6, "HomingOffset", -77, nullptr},
      {{"idle"}, 0, nullptr, 0, "Setting Mode = IDLE"},
  };
  // The cases share one drive and follow each other, so each must change the mode the one before
  // left. Idle comes last and has to bring it from 6 to 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Strings args{"--simulate=3", "--json", "test"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--node", "3"});
    const CliRun run = cli(args);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(integer(3, "SetModeOfOperation"), c.mode);
    const json j = run.document();
    if (c.line) {
      EXPECT_TRUE(contains(j["log"].get<Strings>(), c.line)) << run.out;
    }
    if (c.object) {
      EXPECT_EQ(integer(3, c.object), c.value);
      // The last write is the command's value; whatever prepares the drive, such as the mode, has
      // to come before it.
      EXPECT_EQ(j["nodes"][0]["written"].back()["object"], c.object);
      EXPECT_EQ(j["nodes"][0]["written"].back()["value"], c.value);
    }
  }
}

TEST_F(CliTest, APositionTestTheDriveDoesNotAcknowledgeFails) {
  sim_bus({3});
  sim_drive(3).stall_bit12(true);
  const CliRun run = cli({"--simulate=3", "test", "position", "-90", "--node", "3"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("Position test stopped"), std::string::npos) << run.err;
  // The target was already set when the test stopped, so the failure comes from the missing
  // acknowledgement and not from a refused argument.
  EXPECT_TRUE(contains(run.log(), "Set TargetPosition += -90 degrees"));
}

TEST_F(CliTest, UploadWritesStoresAndResetsAndABadScriptFails) {
  sim_bus({3});
  // Of the six columns, the third to the last give index, subindex, type and value. The two
  // objects are read back below by their names, ProfileVelocity and HomingOffset.
  const auto good = file("good.csv",
                         "speed,,0x6081,0,UNSIGNED32,4096\n"
                         "offset,,0x607C,0,INTEGER32,-77\n");
  const CliRun run = cli({"--simulate=3", "--json", "upload", good, "--node", "3"});
  EXPECT_EQ(run.status, 0) << run.out;
  const json j = run.document();
  EXPECT_EQ(j["script_ok"], true);
  EXPECT_EQ(j["nodes"][0]["stored"], json::parse(R"(["all"])"));
  const Strings log = j["log"].get<Strings>();
  for (const char* line :
       {"Writing OD entries", "Success!", "Saving OD entries", "Rebooting vantle"})
    EXPECT_TRUE(contains(log, line)) << line;
  // The reset put the working values back to the stored ones: the script's.
  EXPECT_EQ(integer(3, "ProfileVelocity"), 4096);
  EXPECT_EQ(integer(3, "HomingOffset"), -77);

  // Correct up to its last column, so it is the value that makes the upload fail.
  const auto bad = file("bad.csv", "speed,,0x6081,0,UNSIGNED32,not a number\n");
  const CliRun failed = cli({"--simulate=3", "upload", bad, "--node", "3"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_TRUE(contains(failed.log(), "Configuration file failed to upload..."));
  EXPECT_NE(failed.err.find(operations::kUploadFailed), std::string::npos) << failed.err;

  const CliRun missing =
      cli({"--simulate=3", "upload", (folder_ / "none.csv").string(), "--node", "3"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("cannot read script"), std::string::npos) << missing.err;
}

// The flashing script run by sh, and Linux's refusal of bootloader 1.0.0;
// on Windows, tests/windows runs the blhost path.
#if !defined(_WIN32)
/// Runs in folder_, which holds the flashing script beside the EDS: the
/// script and its interpreter are looked for before the node is sent into
/// its bootloader.
class CliFirmwareTest : public CliTest {
 protected:
  // The base class goes first because it creates folder_. The EDS is copied since it is opened by
  // a relative name, which no longer leads to the original once the working directory changes.
  void SetUp() override {
    CliTest::SetUp();
    home_ = std::filesystem::current_path();
    std::filesystem::copy_file(home_ / "vantle4.eds", folder_ / "vantle4.eds");
    file("flashv4", "# stand-in\n");
    std::filesystem::current_path(folder_);
  }
  // Leaves the folder before the base class deletes it. Going back also matters to the next test,
  // whose SetUp looks for the EDS in the working directory.
  void TearDown() override {
    std::filesystem::current_path(home_);
    CliTest::TearDown();
  }
  std::filesystem::path home_;
};

TEST_F(CliFirmwareTest, FirmwareRunsTheFlashingScriptAndReportsItsFailure) {
  sim_bus({3});
  const auto image = file("vantle.ebin", "image");
  const auto args_file = (folder_ / "args.txt").string();
  // A stand-in for the interpreter: records what it was given, exits with
  // the status in STATUS.
  const auto stand_in =
      file("stand_in.sh", "printf '%s\\n' \"$@\" > " + args_file + "\nexit \"${STATUS:-0}\"\n");
  const Strings args{"--simulate=3",         "firmware",      image, "--node", "3",
                     "--script-interpreter", "sh " + stand_in};
  const CliRun run = cli(args);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  const Strings log = run.log();
  EXPECT_TRUE(contains(log, "Found bootloader version: 2.1.0")) << run.out;
  EXPECT_TRUE(contains(log, "sh ended with status 0")) << run.out;
  std::ifstream recorded(args_file);
  std::stringstream given;
  given << recorded.rdbuf();
  // Only the end is compared: channel, node and image, one to a line in this order. What precedes
  // them, such as the path of the script, is left open.
  EXPECT_TRUE(given.str().ends_with("can0\n3\n" + image + "\n")) << given.str();

  vantle::test::set_environment("STATUS", "2");
  const CliRun failed = cli(args);
  vantle::test::clear_environment("STATUS");
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("Firmware update failed: sh ended with exit status 2"),
            std::string::npos)
      << failed.err;

  // The version's top byte is the major number, so this is 1.0.0. The update is refused only after
  // the version has been read, and the node must then be rebooted, not left in its bootloader.
  sim_node(3).set_bootloader_version(0x01000000);
  const CliRun refused = cli(args);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("To update firmware, please run this program under Windows."),
            std::string::npos);
  EXPECT_TRUE(contains(refused.log(), "Rebooting vantle"));
}

TEST_F(CliFirmwareTest, MissingFlashingToolsOrAnImageThatIsNoFileStopBeforeTheBootloader) {
  sim_bus({3});
  const auto image = file("vantle.ebin", "image");
  struct Case {
    Strings args;
    std::string says;
  } cases[] = {
      {{"firmware", folder_.string(), "--node", "3"}, "it is a folder"},
      {{"firmware", image, "--node", "3", "--script-interpreter", "no-such-interpreter-x"},
       "the script interpreter no-such-interpreter-x is not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    Strings args{"--simulate=3"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliRun run = cli(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    // The version is logged once the node is in its bootloader, so the absence of this line shows
    // that the node was left alone.
    EXPECT_FALSE(contains(run.log(), "Found bootloader version: 2.1.0")) << run.out;
  }
  // Removed only now, because the cases above need the script present to fail for their own
  // reason. The interpreter given next exists, so the script is all that is lacking.
  std::filesystem::remove(folder_ / "flashv4");
  const CliRun no_script =
      cli({"--simulate=3", "firmware", image, "--node", "3", "--script-interpreter", "sh"});
  EXPECT_EQ(no_script.status, 1);
  EXPECT_NE(no_script.err.find("flashv4: it does not exist"), std::string::npos) << no_script.err;
}

// The document is what a line files: it must parse, and say why whenever the
// command did not end done.
#endif

TEST_F(CliTest, TheJsonDocumentIsValidJsonAndSaysWhyWheneverTheCommandWasNotDone) {
  sim_bus({3});
  // The byte 0xFF never occurs in UTF-8, so a name holding it cannot go into JSON as it is. The
  // document must carry U+FFFD, the bytes EF BF BD, in its place.
  struct Case {
    Strings args;
    std::string outcome;
    int status;
    std::string error;
  } cases[] = {
      {{"--json", "frobnicate"}, "usage", 2, "unknown command \"frobnicate\""},
      {{"--json", "--simulate=3", "upload", "bad\xff.csv", "--node", "3"},
       "failed",
       1,
       "bad\xEF\xBF\xBD.csv"},
      {{"--json", "--simulate=3", "test", "velocity", "99999999999", "--node", "3"},
       "failed",
       1,
       "the Vel (RPM) test: 99999999999 RPM is beyond what the drive takes (-1636282 to 1636282 "
       "RPM)"},
      {{"--json", "--simulate=3", "test", "position", "-9999999", "--node", "3"},
       "failed",
       1,
       "-9999999 degrees is beyond"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // The node is shared by all cases, so its record is emptied before each one; the check at the
    // end then concerns this command alone.
    sim_node(3).clear_writes();
    const CliRun run = cli(c.args);
    EXPECT_EQ(run.status, c.status);
    json doc;
    ASSERT_NO_THROW(doc = run.document()) << run.out;
    EXPECT_EQ(doc["outcome"], c.outcome);
    EXPECT_EQ(doc["exit_status"], c.status);
    EXPECT_NE(doc["error"].get<std::string>().find(c.error), std::string::npos) << doc["error"];
    EXPECT_TRUE(doc["messages"].is_array());
    // Refused before anything reached the node.
    EXPECT_TRUE(sim_node(3).writes().empty());
  }
}

class CliQuestionTest : public CliTest {
 protected:
  /// Node 3's Alpha bias out of range: the bias calibration warns.
  void bias_out_of_range() {
    sim_bus({3});
    // Works on a copy, so the changed bias takes effect only when it is handed back with
    // set_truths.
    auto truths = sim_drive(3).truths();
    truths.current_sense.alpha.bias = 2100;
    sim_drive(3).set_truths(truths);
  }
};

TEST_F(CliQuestionTest, TheWarningIsAnsweredByYesOrNoAndWithNeitherTheCommandStops) {
  bias_out_of_range();
  struct Case {
    const char* answer;  // nullptr: neither
    int status;
    const char* outcome;
    const char* recorded;
  } cases[] = {
      {"--yes", 0, "done", "yes"},
      {"--no", 1, "declined", "no"},
      {nullptr, 3, "question", "none"},
  };
  // Each run measures the same bias again, so the warning comes up every time, whatever the run
  // before was told.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer ? c.answer : "neither");
    Strings args{"--simulate=3", "--json", "calibrate", "all", "--node", "3"};
    if (c.answer)
      args.push_back(c.answer);
    const CliRun run = cli(args);
    EXPECT_EQ(run.status, c.status);
    const json j = run.document();
    EXPECT_EQ(j["outcome"], c.outcome);
    EXPECT_EQ(j["exit_status"], c.status);
    const json& node = j["nodes"][0];
    // The outcome is given twice, for the node and for the whole command; with a single node the
    // two must agree.
    EXPECT_EQ(node["outcome"], c.outcome);
    ASSERT_GE(node["warnings"].size(), 1u);
    const std::string text = node["warnings"][0]["text"];
    EXPECT_TRUE(text.starts_with("iSense Bias out of bounds!\n\nAlpha Bias: 2100")) << text;
    EXPECT_EQ(node["warnings"][0]["answer"], c.recorded);
    // The biases were stored before the range test, whatever the answer.
    EXPECT_TRUE(std::find(node["stored"].begin(), node["stored"].end(), "Alpha.Bias") !=
                node["stored"].end());
    EXPECT_EQ(node["measured"]["Alpha.Bias"], 2100);
    const Strings log = j["log"].get<Strings>();
    // Yes goes on to the gain factor; No ends the sequence; neither stops
    // at the question with the node idle.
    EXPECT_EQ(contains(log, "Event handler 'calibrate_igainfactor'"), c.status == 0);
    // The status stands for the answer here: 0 is yes, 1 is no, 3 is neither. Comparing with it
    // checks that the line is there in one case and absent in the other two.
    EXPECT_EQ(contains(log, "Ending calibration..."), c.status == 1);
    if (c.status == 3) {
      EXPECT_EQ(j["question"], text);
      EXPECT_EQ(log.back(), "Setting Mode = IDLE");
      EXPECT_EQ(integer(3, "SetModeOfOperation"), 0);
    }
  }
}

TEST_F(CliQuestionTest, WithoutJsonTheQuestionIsPrintedOnStandardError) {
  bias_out_of_range();
  const CliRun run = cli({"--simulate=3", "calibrate", "bias", "--node", "3"});
  EXPECT_EQ(run.status, 3);
  EXPECT_TRUE(
      run.err.starts_with("vantle-cli: stopped at a question; answer it with --yes or "
                          "--no:\niSense Bias out of bounds!"))
      << run.err;
  // The question spans several lines and the log is split at newlines, so only its first line is
  // looked for.
  EXPECT_TRUE(contains(run.log(), "iSense Bias out of bounds!"));
}

TEST_F(CliTest, CalibrateAllNodesCalibratesEachAndStoresWhatTheDrivesAreMadeOf) {
  sim_bus({3, 7});
  const CliRun run = cli({"--simulate=3,7", "--json", "calibrate", "all", "--all-nodes"});
  // No answer is given on the command line, so a single warning from either drive would end the
  // run with 3.
  EXPECT_EQ(run.status, 0) << run.out;
  const json j = run.document();
  ASSERT_EQ(j["nodes"].size(), 2u);
  for (const json& node : j["nodes"]) {
    SCOPED_TRACE(node["node"].dump());
    EXPECT_EQ(node["outcome"], "done");
    for (const char* object : {"Alpha.Bias", "Beta.Bias", "Alpha.Gainfactor", "Beta.Gainfactor",
                               "Calibration.e_polarity", "Calibration.e_zero"})
      EXPECT_TRUE(std::find(node["stored"].begin(), node["stored"].end(), object) !=
                  node["stored"].end())
          << object << " in " << node["stored"].dump();
    EXPECT_TRUE(node["warnings"].empty());
  }
  for (int id : {3, 7}) {
    const auto truths = sim_drive(id).truths();
    // The stored object is an integer while the drive's true bias need not be whole, so the truth
    // is rounded before comparing.
    EXPECT_EQ(integer(id, "Alpha.Bias"), std::llround(truths.current_sense.alpha.bias)) << id;
  }
}

TEST_F(CliTest, ExitStatuses) {
  // 0 is success, 1 a command that was understood but failed, and 2 a command line that makes no
  // sense, such as an unknown test or --yes together with --no.
  struct Case {
    Strings args;
    int status;
  } cases[] = {
      {{"--simulate=3", "scan"}, 0},
      {{"--simulate=", "scan"}, 1},
      {{"--simulate=3", "test", "velocity", "10", "--node", "9"}, 1},
      {{"--simulate=3", "test", "torque", "--node", "3"}, 2},
      {{"--simulate=3", "--yes", "--no", "scan"}, 2},
      {{"--help"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Each case has to start without a bus for its own --simulate list to count. Otherwise the
    // second scan would still find node 3 from the first and succeed.
    sim::remove_simulated_buses();
    EXPECT_EQ(cli(c.args).status, c.status);
  }
}

}  // namespace
}  // namespace vantle::cli
