// vantle-cli as a process when something goes wrong: stopped by a signal in
// the middle of a procedure, another program at work on another node, a node
// reset under a procedure, a bus that goes away. What the node is left doing
// is read back by hand, with nothing of the program's own stack involved.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "support/child_process.hpp"
#include "support/raw_socketcand_client.hpp"

namespace vantle::test {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

constexpr int kModeOfOperation = 0x6060;
constexpr int kControlWord = 0x6040;
constexpr int kTargetTorque = 0x6071;
constexpr int kMotorUd = 0x3001;  // sub 2

struct Read {
  int index;
  int subindex;
  std::uint32_t want;
};

std::string text_of(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class CliStop : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ =
        std::make_unique<ChildProcess>(Strings{VANTLE_SIM_PATH, "--port", "0", "--nodes", "3,7"});
    port_ = announced_port(*sim_);
    folder_ = std::filesystem::temp_directory_path() /
              ("vantle-cli-stop-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string err_path() const { return (folder_ / "stderr.txt").string(); }

  /// vantle-cli on vantle-sim's bus, started in the background.
  std::unique_ptr<ChildProcess> start(Strings args, const std::string& cwd = {}) {
    args.insert(args.begin(), VANTLE_CLI_PATH);
    if (!cwd.empty())
      args.insert(args.begin(), {"sh", "-c", "cd \"$0\" && exec \"$@\"", cwd});
    setenv("VANTLE_CAN_BUS", ("socketcand://127.0.0.1:" + std::to_string(port_)).c_str(), 1);
    // The log file is the test's own, where it looks for how far a command
    // has come.
    const char* state = std::getenv("XDG_STATE_HOME");
    const std::string saved = state ? state : "";
    setenv("XDG_STATE_HOME", folder_.c_str(), 1);
    auto child = std::make_unique<ChildProcess>(args, err_path());
    unsetenv("VANTLE_CAN_BUS");
    if (state)
      setenv("XDG_STATE_HOME", saved.c_str(), 1);
    else
      unsetenv("XDG_STATE_HOME");
    return child;
  }

  /// Waits until the log file has a line that ends with `text`.
  void wait_for_log(const std::string& text) {
    const auto path = folder_ / "vantle-utility" / "vantle-utility.log";
    for (int i = 0; i < 3000; ++i) {
      std::istringstream lines(text_of(path.string()));
      for (std::string line; std::getline(lines, line);) {
        if (line.ends_with(" " + text))
          return;
      }
      std::this_thread::sleep_for(10ms);
    }
    FAIL() << "no log line \"" << text << "\"";
  }

  /// Runs vantle-cli to its end: its standard output, its status in `status`.
  std::string run(const Strings& args, int& status) {
    auto child = start(args);
    const std::string out = rest_of(*child);
    status = child->wait();
    return out;
  }

  static std::string rest_of(ChildProcess& child) {
    std::string out;
    try {
      for (;;)
        out += child.read_line(60s) + "\n";
    } catch (const std::exception&) {
      // The end of its output.
    }
    return out;
  }

  /// Reads lines until one equals `line`; the lines read.
  static std::string read_until(ChildProcess& child, const std::string& line) {
    std::string seen;
    for (;;) {
      const std::string next = child.read_line(30s);
      seen += next + "\n";
      if (next == line)
        return seen;
    }
  }

  std::optional<std::uint32_t> read_by_hand(int node, int index, int subindex) {
    RawSocketcandClient raw(port_);
    EXPECT_TRUE(raw.join("can0", true));
    return independent_sdo_read(raw, node, index, subindex);
  }

  void reset_by_hand(int node) {
    RawSocketcandClient raw(port_);
    EXPECT_TRUE(raw.join("can0", true));
    char frame[40];
    std::snprintf(frame, sizeof frame, "< send 000 2 81 %02X >", node);
    raw.send(frame);
  }

  /// Leaves node 3 turning at 100 RPM, as an earlier command does.
  void start_velocity_test() {
    int status = -1;
    run({"test", "velocity", "100", "--node", "3"}, status);
    ASSERT_EQ(status, 0);
  }

  std::unique_ptr<ChildProcess> sim_;
  std::uint16_t port_ = 0;
  std::filesystem::path folder_;
};

// The drive is left as the procedure had it at the signal (voltage or torque
// mode, enabled, a voltage or torque applied) unless the program makes it
// safe before it ends.
TEST_F(CliStop, ASignalDuringAProcedureLeavesTheDriveIdleAndEndsWith128PlusTheSignal) {
  struct Case {
    Strings args;
    std::string started;  // the log line after which the drive is energised
    int signal;
    std::vector<Read> left;
  } cases[] = {
      {{"--yes", "calibrate", "gain", "--node", "3"},
       "Setting Mode = VOLTAGE",
       SIGINT,
       {{kMotorUd, 2, 0}, {kModeOfOperation, 0, 0}, {kControlWord, 0, 6}}},
      {{"--yes", "calibrate", "encoder-zero", "--node", "3"},
       "Setting Mode = VOLTAGE",
       SIGTERM,
       {{kMotorUd, 2, 0}, {kModeOfOperation, 0, 0}, {kControlWord, 0, 6}}},
      {{"calibrate", "encoder-lag", "--node", "3"},
       "Setting Mode = TORQUE",
       SIGHUP,
       {{kTargetTorque, 0, 0}, {kModeOfOperation, 0, 0}, {kControlWord, 0, 6}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto cli = start(c.args);
    std::string out = read_until(*cli, c.started);
    // Two lines more: the procedure is at work with the drive energised.
    out += cli->read_line(30s) + "\n" + cli->read_line(30s) + "\n";
    kill(cli->pid(), c.signal);
    out += rest_of(*cli);
    EXPECT_EQ(cli->wait(), 128 + c.signal) << out << text_of(err_path());
    EXPECT_NE(out.find("Stopped by " + std::string(c.signal == SIGINT    ? "SIGINT"
                                                   : c.signal == SIGTERM ? "SIGTERM"
                                                                         : "SIGHUP")),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Leaving node 3 idle\nSetting Mode = IDLE\n"), std::string::npos) << out;
    for (const Read& r : c.left)
      EXPECT_EQ(read_by_hand(3, r.index, r.subindex), r.want) << std::hex << r.index;
  }
}

TEST_F(CliStop, AnInterruptedJsonRunStillWritesItsDocumentWithTheRowsSoFar) {
  start_velocity_test();
  auto cli = start({"--json", "monitor", "--node", "3", "--seconds", "60"});
  wait_for_log("Turning on ADC Monitor");
  std::this_thread::sleep_for(1s);
  kill(cli->pid(), SIGTERM);
  const std::string out = rest_of(*cli);
  EXPECT_EQ(cli->wait(), 128 + SIGTERM);
  const auto doc = nlohmann::json::parse(out);
  EXPECT_EQ(doc["outcome"], "interrupted");
  EXPECT_EQ(doc["exit_status"], 128 + SIGTERM);
  EXPECT_EQ(doc["error"], "stopped by SIGTERM");
  EXPECT_GT(doc["samples"].size(), 10u);
  EXPECT_EQ(doc["sample_count"], doc["samples"].size());
  // The monitor only watched: the test an earlier command started runs on.
  EXPECT_EQ(read_by_hand(3, kModeOfOperation, 0), 3u);
}

// A flash cut short can leave the node in its bootloader: the first signal
// lets it finish, the second stops the flashing program's whole group.
TEST_F(CliStop, AFlashFinishesAfterTheFirstSignalAndStopsAtTheSecond) {
  const std::filesystem::path eds = std::filesystem::current_path() / "vantle4.eds";
  std::filesystem::copy_file(eds, folder_ / "vantle4.eds");
  std::ofstream(folder_ / "flashv4") << "# stand-in\n";
  std::ofstream(folder_ / "image.ebin") << "image";
  const std::string marker = (folder_ / "flashed").string();
  std::ofstream(folder_ / "stand_in.sh")
      << "echo flashing started\nsleep 2\necho done > " << marker << "\n";
  const Strings args{"--bootloader-code",    "0xB007",        "firmware",
                     "image.ebin",           "--node",        "3",
                     "--script-interpreter", "sh stand_in.sh"};
  struct Case {
    int signals;
    bool finished;
  } cases[] = {{1, true}, {2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signals);
    std::filesystem::remove(marker);
    auto cli = start(args, folder_.string());
    std::string out = read_until(*cli, "flashing started");
    for (int i = 0; i < c.signals; ++i) {
      kill(cli->pid(), SIGINT);
      std::this_thread::sleep_for(100ms);
    }
    out += rest_of(*cli);
    EXPECT_EQ(cli->wait(), 128 + SIGINT) << out << text_of(err_path());
    EXPECT_EQ(std::filesystem::exists(marker), c.finished) << out;
    const std::string err = text_of(err_path());
    EXPECT_NE(err.find("finishing the flash"), std::string::npos) << err;
    if (!c.finished) {
      EXPECT_NE(out.find("may be left in its bootloader"), std::string::npos) << out;
    }
  }
}

// Before: every acting command reset the whole bus, and a test on node 3
// stopped when another command worked on node 7.
TEST_F(CliStop, ACommandOnOneNodeResetsThatNodeAlone) {
  start_velocity_test();
  int status = -1;
  const std::string out = run({"test", "idle", "--node", "7"}, status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(read_by_hand(3, kModeOfOperation, 0), 3u);
}

TEST_F(CliStop, ANodeResetDuringAProcedureFailsItAndNothingMoreIsStored) {
  auto cli = start({"--json", "--yes", "calibrate", "gain", "--node", "3"});
  wait_for_log("Setting Mode = VOLTAGE");
  reset_by_hand(3);
  const std::string out = rest_of(*cli);
  EXPECT_EQ(cli->wait(), 1) << out;
  const auto doc = nlohmann::json::parse(out);
  EXPECT_EQ(doc["outcome"], "failed");
  EXPECT_EQ(doc["error"], "Node 3 was reset during Current Sense Gainfactor");
  EXPECT_TRUE(doc["nodes"][0]["stored"].empty()) << doc.dump(2);
}

TEST_F(CliStop, AMonitorWhoseBusOrNodeGoesAwayFailsAndKeepsItsRows) {
  start_velocity_test();
  {
    // The node's reset takes its monitor set-up away: no more TPDO 3.
    auto cli = start({"--json", "monitor", "--node", "3", "--seconds", "20"});
    wait_for_log("Turning on ADC Monitor");
    std::this_thread::sleep_for(500ms);
    reset_by_hand(3);
    const std::string out = rest_of(*cli);
    EXPECT_EQ(cli->wait(), 1) << out;
    const auto doc = nlohmann::json::parse(out);
    EXPECT_EQ(doc["outcome"], "failed");
    EXPECT_EQ(doc["error"], "No data from node 3 for 1 s");
    EXPECT_FALSE(doc["samples"].empty());
  }
  start_velocity_test();
  {
    // The bus itself goes.
    auto cli = start({"monitor", "--node", "3", "--seconds", "20"});
    read_until(*cli, "Turning on ADC Monitor");
    std::this_thread::sleep_for(500ms);
    sim_->stop();
    const std::string out = rest_of(*cli);
    EXPECT_EQ(cli->wait(), 1) << out;
    EXPECT_NE(text_of(err_path()).find("vantle-cli: "), std::string::npos);
  }
}

}  // namespace
}  // namespace vantle::test
