// Configuration upload and firmware update from the window, on the simulated
// bus: file dialogs answered by expectation, flashing programs replaced by a
// stand-in that records its command lines.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "canopen/errors.hpp"
#include "canopen/sdo_client.hpp"
#include "expect_file_dialog.hpp"
#include "sim/vantle/simulated_bus.hpp"
#include "support/environment.hpp"
#include "support/port_bus.hpp"
#include "support/virtual_bus_fixture.hpp"
#include "util/log_file.hpp"
#include "util/os_name.hpp"
#include "window_fixture.hpp"

namespace vantle::test {
namespace {

using Strings = std::vector<std::string>;

constexpr const char* kUploadFailed =
    "Configuration file failed to upload...\n\nDebug:\n-Verify proper configuration file "
    "formatting\n-Verify correct version of config file\n-View terminal log for additional "
    "details";
/// The upload's failure dialog: its fixed text, then the log file the lines
/// it means are in (the test program has one, as the window has).
std::string upload_failed() {
  const auto file = process_log_file();
  return std::string(kUploadFailed) + (file ? "\n-Log file: " + file->path().string() : "");
}

constexpr const char* kNoNodeSelected =
    "No node selected!\n\nScan the bus and choose a node first.";
constexpr const char* kWindowsOnly = "To update firmware, please run this program under Windows.";

class MaintenanceTest : public WindowTest {
 protected:
  /// The firmware update as on Linux, on any system: the dialogs' folders
  /// and the refusal of bootloader 1.0.0.
  void use_linux_rules() { frame_->os = "linux"; }
  void SetUp() override {
    WindowTest::SetUp();
    timeout_before_ = canopen::sdo_timeout();
  }
  void TearDown() override {
    canopen::set_sdo_timeout(timeout_before_);
    WindowTest::TearDown();
  }

  /// A firmware image file for the dialog to return (the toolkit's file
  /// dialog gives back only paths that exist).
  std::string image(const std::string& name) { return script(name, "image"); }

  /// Writes `text` to a script file of this test and returns its path.
  std::string script(const std::string& name, const std::string& text) {
    const std::string path = ::testing::TempDir() + name;
    std::ofstream(path) << text;
    return path;
  }

  sim::SimNode& start_on_node_3() {
    use_bus("sim:3");
    start();
    // The flashing script's interpreter alike on every system; each system's
    // default has its own test.
    frame_->script_interpreter = "python3";
    frame_->run_program = [this](const std::vector<std::string>& argv,
                                 std::chrono::milliseconds limit) {
      programs_.push_back(argv);
      limits_.push_back(limit);
      return program_outcome_(argv);
    };
    return sim_node(3);
  }

  /// A velocity test selected and running, so that both handlers first idle
  /// the node.
  void running_velocity_test() {
    frame_->choice_test->SetSelection(2);
    send_command(frame_->choice_test, wxEVT_CHOICE);
    frame_->lastMode = 2;
  }

  Strings upload(const std::string& path) {
    Strings log;
    wxTEST_DIALOG(log = logged([&] { send_command(frame_->button_10, wxEVT_BUTTON); }),
                  ExpectFileDialog(kScriptDialog, path));
    return log;
  }

  std::string status() const { return frame_->frame_statusbar->GetStatusText(1).utf8_string(); }

  std::vector<std::vector<std::string>> programs_;
  std::vector<std::chrono::milliseconds> limits_;
  std::function<ProgramOutcome(const std::vector<std::string>&)> program_outcome_ =
      [](const std::vector<std::string>&) {
        return ProgramOutcome{0, false, std::nullopt};
      };
  double timeout_before_ = 0;
};

// ---- Configuration upload --------------------------------------------------------

TEST_F(MaintenanceTest, AGoodScriptIsWrittenStoredAndKeptOverTheReset) {
  auto& sim = start_on_node_3();
  running_velocity_test();
  send_command(frame_->Plus, wxEVT_BUTTON);
  const auto path = script("good.csv",
                           "speed,,0x6081,0,UNSIGNED32,4096\n"
                           "offset,,0x607C,0,INTEGER32,-77\n");
  sim.clear_writes();
  const auto log = upload(path);
  EXPECT_TRUE(in_order(
      log, {"Setting Mode = IDLE", "Turning off ADC Monitor", "Writing OD entries", "Success!",
            "Establishing a new network...", "Saving OD entries", "Rebooting vantle",
            "Reading PDOs...", "Writing TPDO's...", "Turning on ADC Monitor"}));
  EXPECT_FALSE(contains(log, "Configuration file failed to upload..."));
  EXPECT_EQ(frame_->choice_test->GetSelection(), 0);
  EXPECT_EQ(frame_->lastMode, 0);
  // The reset put the working values back to the stored ones: these are
  // the script's, so they were stored.
  EXPECT_EQ(to_int64(sim.value("ProfileVelocity")), 4096);
  EXPECT_EQ(to_int64(sim.value("HomingOffset")), -77);
  EXPECT_EQ(to_int64(sim.value("SetModeOfOperation")), 0);
  EXPECT_EQ(status(), "Ready");
  EXPECT_TRUE(frame_->ADC_ON);
  // No scan ran, and the selection is the one from before.
  EXPECT_FALSE(contains(log, "Found node 3!"));
  EXPECT_EQ(frame_->getID(), 3);
  EXPECT_EQ(MyApp::getVantles(), std::vector<int>{3});
  EXPECT_EQ(canopen::sdo_timeout(), timeout_before_);
  // The monitor was set up again on the new node object: its frames arrive.
  clock_->advance(seconds(0.2));
  wxTheApp->ProcessPendingEvents();
  EXPECT_NE(frame_->VBus->GetLabel(), "N/A");
}

TEST_F(MaintenanceTest, TheShippedExampleScriptEndsReadyWithItsValuesStored) {
  auto& sim = start_on_node_3();
  const auto log = upload((std::filesystem::current_path() / "config" / "example.csv").string());
  EXPECT_TRUE(in_order(log, {"Success!", "Saving OD entries", "Rebooting vantle"}));
  EXPECT_EQ(status(), "Ready");
  EXPECT_EQ(to_int64(sim.value("ProfileVelocity")), 100 * 4096);
  EXPECT_EQ(to_int64(sim.value("HeartbeatPeriod")), 0);
}

TEST_F(MaintenanceTest, AScriptWithAnErrorWritesNothingButTheNodeIsStillStoredAndReset) {
  auto& sim = start_on_node_3();
  const auto before = to_int64(sim.value("ProfileVelocity"));
  const auto path = script("bad.csv",
                           "speed,,0x6081,0,UNSIGNED32,4096\n"
                           "bad\n");
  Strings log;
  wxTEST_DIALOG(log = logged([&] { send_command(frame_->button_10, wxEVT_BUTTON); }),
                ExpectFileDialog(kScriptDialog, path), ExpectMessage(upload_failed()));
  EXPECT_TRUE(in_order(log, {"Writing OD entries", "Configuration file failed to upload...",
                             "Establishing a new network...", "Saving OD entries",
                             "Rebooting vantle", "Reading PDOs..."}));
  EXPECT_EQ(to_int64(sim.value("ProfileVelocity")), before);
  EXPECT_EQ(status(), "Ready");
  EXPECT_FALSE(frame_->ADC_ON);
}

// Started from the desktop menu nobody sees standard output: the outcome and
// the runner's report are in the log file, line for line, time-stamped.
TEST_F(MaintenanceTest, AFailedUploadAndTheRunnersReportAreInTheLogFile) {
  start_on_node_3();
  const auto file = process_log_file();
  ASSERT_NE(file, nullptr) << "the test program logs to a scratch file";
  EXPECT_EQ(file->path().parent_path().parent_path().string(), std::getenv("XDG_STATE_HOME"));
  const auto skip = std::filesystem::file_size(file->path());
  const auto path = script("bad-for-file.csv",
                           "speed,,0x6081,0,UNSIGNED32,4096\n"
                           "bad\n");
  Strings log;
  wxTEST_DIALOG(log = logged([&] { send_command(frame_->button_10, wxEVT_BUTTON); }),
                ExpectFileDialog(kScriptDialog, path), ExpectMessage(upload_failed()));
  std::ifstream in(file->path());
  in.seekg(static_cast<std::streamoff>(skip));
  Strings on_disk;
  const std::regex stamped(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} vantle-utility\[\d+\] (.*))");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, stamped)) << line;
    on_disk.push_back(m[1]);
  }
  EXPECT_EQ(on_disk, log);
  EXPECT_TRUE(in_order(
      on_disk, {"Writing OD entries",
                "Error (line 2): Invalid line format - invalid number of tokens (6 expected)",
                "Number of errors: 1", "Configuration file failed to upload..."}));
}

TEST_F(MaintenanceTest, AScriptWithOnlyAWarningWritesEverythingAndStillReportsFailure) {
  auto& sim = start_on_node_3();
  const auto path = script("warning.csv",
                           "speed,,0x6081,0,UNSIGNED32,8192\n"
                           "c,CONTROL_SDO_READ,,,UNSIGNED8,1\n"
                           "offset,,0x607C,0,INTEGER32,5\n");
  Strings log;
  wxTEST_DIALOG(log = logged([&] { send_command(frame_->button_10, wxEVT_BUTTON); }),
                ExpectFileDialog(kScriptDialog, path), ExpectMessage(upload_failed()));
  EXPECT_TRUE(in_order(log, {"Configuration file failed to upload...", "Saving OD entries"}));
  EXPECT_EQ(to_int64(sim.value("ProfileVelocity")), 8192);
  EXPECT_EQ(to_int64(sim.value("HomingOffset")), 5);
  EXPECT_EQ(status(), "Ready");
}

TEST_F(MaintenanceTest, CancellingTheScriptDialogPutsTheMonitorBackAsItWas) {
  auto& sim = start_on_node_3();
  running_velocity_test();
  for (bool monitor : {true, false}) {
    if (frame_->ADC_ON != monitor)
      send_command(frame_->Plus, wxEVT_BUTTON);
    frame_->choice_test->SetSelection(2);
    sim.clear_writes();
    const auto log = upload("");
    Strings want = {"Setting Mode = IDLE"};
    if (monitor)
      want = {"Setting Mode = IDLE", "Turning off ADC Monitor", "Turning on ADC Monitor"};
    EXPECT_EQ(log, want) << "monitor " << monitor;
    EXPECT_EQ(frame_->ADC_ON, monitor);
    EXPECT_EQ(status(), "Ready");
    ASSERT_EQ(sim.writes().size(), 1u);
    EXPECT_EQ(sim.writes().front().index, 0x6060);
  }
}

// The bus gone before the upload: the script fails, the new connection
// cannot be opened, and the window still ends at "Ready" with its monitor
// asked back, the failure reported as any handler's.
TEST_F(MaintenanceTest, AConnectionThatCannotBeOpenedAgainStillEndsReady) {
  start_on_node_3();
  send_command(frame_->Plus, wxEVT_BUTTON);
  const auto path = script("gone.csv", "speed,,0x6081,0,UNSIGNED32,4096\n");
  can::VirtualBus::set_channel_down(test::bus_of_port("can0"), true);
  Strings log;
  std::string error;
  wxTEST_DIALOG(log = logged([&] {
                  try {
                    frame_->file_to_v3();
                  } catch (const canopen::DeviceUnavailableError& e) {
                    error = e.what();
                  }
                }),
                ExpectFileDialog(kScriptDialog, path), ExpectMessage(upload_failed()));
  EXPECT_EQ(error, "virtual CAN channel " + test::bus_of_port("can0") + " is down");
  can::VirtualBus::set_channel_down(test::bus_of_port("can0"), false);
  EXPECT_TRUE(in_order(log, {"Turning off ADC Monitor", "Configuration file failed to upload...",
                             "Establishing a new network...", "Turning on ADC Monitor"}));

  EXPECT_EQ(status(), "Ready");
}

TEST_F(MaintenanceTest, AFailedStoreOrResetIsShownAndTheWindowComesBack) {
  struct Case {
    const char* what;
    std::function<void(sim::SimNode&)> fault;
    bool reset_sent;
  } cases[] = {
      {"the store gets no answer", [](sim::SimNode& sim) { sim.ignore_object(0x1010); }, true},
      {"the adapter is unplugged at the store",
       [](sim::SimNode& sim) {
         sim.set_write_observer([](const sim::SimNode::Write& w) {
           if (w.index == 0x1010)
             can::VirtualBus::set_channel_down(test::bus_of_port("can0"), true);
         });
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto& sim = start_on_node_3();
    send_command(frame_->Plus, wxEVT_BUTTON);
    c.fault(sim);
    const auto path = script("store.csv", "speed,,0x6081,0,UNSIGNED32,4096\n");
    FrameTap tap(test::bus_of_port("can0"));
    Strings log;
    wxTEST_DIALOG(log = logged([&] { send_command(frame_->button_10, wxEVT_BUTTON); }),
                  ExpectFileDialog(kScriptDialog, path), ExpectMessage(upload_failed()));
    can::VirtualBus::set_channel_down(test::bus_of_port("can0"), false);
    EXPECT_TRUE(
        in_order(log, {"Success!", "Saving OD entries", "Rebooting vantle",
                       "Configuration file failed to upload...", "Turning on ADC Monitor"}));
    EXPECT_EQ(tap.with_id(0).size(), c.reset_sent ? 1u : 0u);
    EXPECT_EQ(canopen::sdo_timeout(), timeout_before_);
    EXPECT_EQ(status(), "Ready");
    EXPECT_TRUE(frame_->ADC_ON);
    TearDown();
    SetUp();
  }
}

TEST_F(MaintenanceTest, WithNoNodeSelectedBothHandlersRefuseBeforeAnything) {
  use_bus("sim:");
  wxTEST_DIALOG(start(), ExpectMessage("No Vantles Found! \nDebug:\nPower Connection\nCAN "
                                       "Connection\n\nVerify Connection and Retry"));
  Strings log;
  wxTEST_DIALOG(log = logged([&] { send_command(frame_->button_10, wxEVT_BUTTON); }),
                ExpectMessage(kNoNodeSelected));
  EXPECT_EQ(log, (Strings{"No node selected! Scan the bus and choose a node first."}));
}

// ---- Firmware update ---------------------------------------------------------------

TEST_F(MaintenanceTest, OnLinuxTheFirstBootloaderIsRefusedAndTheNodeRestarted) {
  for (bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "no answer" : "answers 1.0.0");
    auto& sim = start_on_node_3();
    use_linux_rules();
    sim.set_bootloader_version(0x01000000);
    if (silent)
      sim.ignore_object(0x2001);
    send_command(frame_->Plus, wxEVT_BUTTON);
    FrameTap tap(test::bus_of_port("can0"));
    Strings log;
    wxTEST_DIALOG(log = logged([&] { send_command(frame_->button_8, wxEVT_BUTTON); }),
                  ExpectMessage(kWindowsOnly));
    EXPECT_TRUE(
        in_order(log, {"Turning off ADC Monitor", "Found bootloader version: 1.0.0", kWindowsOnly,
                       "Rebooting vantle", "Reading PDOs...", "Turning on ADC Monitor"}));
    EXPECT_TRUE(programs_.empty());
    ASSERT_EQ(tap.with_id(3).size(), 1u);
    EXPECT_EQ(tap.with_id(3).front().frame.dlc, 2);
    EXPECT_EQ(tap.with_id(3).front().frame.data[0], 0x07);
    EXPECT_EQ(tap.with_id(3).front().frame.data[1], 0xB0);
    // As after a cancel: the node alone is reset, out of its bootloader.
    const auto resets = tap.with_id(0);
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(resets[0].frame.data[0], 0x81);
    EXPECT_EQ(resets[0].frame.data[1], 3);
    EXPECT_FALSE(sim.in_bootloader());
    EXPECT_TRUE(frame_->ADC_ON);
    TearDown();
    SetUp();
  }
}

TEST_F(MaintenanceTest, TheSimulatedBootloaderVersionComesFromTheEnvironment) {
  struct Case {
    const char* setting;
    const char* found;
    bool refused;
  } cases[] = {{"1.0.0", "Found bootloader version: 1.0.0", true},
               {"2.1.0", "Found bootloader version: 2.1.0", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    vantle::test::set_environment(sim::kBootloaderVersionVariable, c.setting);
    start_on_node_3();
    use_linux_rules();
    vantle::test::clear_environment(sim::kBootloaderVersionVariable);
    Strings log;
    if (c.refused) {
      wxTEST_DIALOG(log = logged([&] { send_command(frame_->button_8, wxEVT_BUTTON); }),
                    ExpectMessage(kWindowsOnly));
    } else {
      wxTEST_DIALOG(log = logged([&] { send_command(frame_->button_8, wxEVT_BUTTON); }),
                    ExpectFileDialog(kLinuxFirmwareDialog, ""));
    }
    EXPECT_TRUE(contains(log, c.found));
    TearDown();
    SetUp();
  }
}

TEST_F(MaintenanceTest, OnLinuxALaterBootloaderIsFlashedByTheScript) {
  auto& sim = start_on_node_3();
  use_linux_rules();
  sim.set_bootloader_version(0x02000100);
  running_velocity_test();
  send_command(frame_->Plus, wxEVT_BUTTON);
  const auto path = image("vantle 2.ebin");
  Strings log;
  wxTEST_DIALOG(log = logged([&] { send_command(frame_->button_8, wxEVT_BUTTON); }),
                ExpectFileDialog(kLinuxFirmwareDialog, path));
  EXPECT_TRUE(in_order(
      log, {"Turning off ADC Monitor", "Setting Mode = IDLE", "Found bootloader version: 2.1.0",
            "Establishing a new network...", "Found node 3!", "python3 ended with status 0",
            "Found node 3!", "Reading PDOs...", "Turning on ADC Monitor"}));
  ASSERT_EQ(programs_.size(), 1u);
  EXPECT_EQ(programs_[0], (Strings{"python3", "flashv4", "can0", "3", path}));
  EXPECT_EQ(limits_[0], std::chrono::minutes(5));
  EXPECT_EQ(status(), "Ready");
  EXPECT_TRUE(frame_->ADC_ON);
  EXPECT_EQ(frame_->choice_test->GetSelection(), 0);
}

TEST_F(MaintenanceTest, OnWindowsTheFirstBootloaderIsFlashedByBlhostInThreeRuns) {
  auto& sim = start_on_node_3();
  sim.set_bootloader_version(0x01000000);
  frame_->os = "windows";
  frame_->script_interpreter = "python";
  const FileDialogLook look{"Select firmware file", "../firmware",
                            "BIN files (*.bin;*.ebin)|*.bin;*.ebin"};
  const auto path = image("v.bin");
  Strings log;
  wxTEST_DIALOG(log = logged([&] { send_command(frame_->button_8, wxEVT_BUTTON); }),
                ExpectFileDialog(look, path));
  EXPECT_EQ(programs_,
            (std::vector<Strings>{{"blhost", "-p", "can0,3", "flash-erase-all"},
                                  {"blhost", "-p", "can0,3", "write-memory", "0x8000", path},
                                  {"blhost", "-p", "can0,3", "reset"}}));
  EXPECT_EQ(status(), "Ready");
}

TEST_F(MaintenanceTest, CancellingTheFirmwareDialogResetsTheNodeAndSetsItUpAgain) {
  auto& sim = start_on_node_3();
  sim.set_bootloader_version(0x02000100);
  for (bool monitor : {true, false}) {
    if (frame_->ADC_ON != monitor)
      send_command(frame_->Plus, wxEVT_BUTTON);
    FrameTap tap(test::bus_of_port("can0"));
    Strings log;
    wxTEST_DIALOG(log = logged([&] { send_command(frame_->button_8, wxEVT_BUTTON); }),
                  ExpectFileDialog(kFirmwareDialog, ""));
    EXPECT_TRUE(
        in_order(log, {"Found bootloader version: 2.1.0", "Rebooting vantle", "Reading PDOs..."}));
    const auto resets = tap.with_id(0);
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(resets[0].frame.data[0], 0x81);
    EXPECT_EQ(resets[0].frame.data[1], 3);
    EXPECT_FALSE(sim.in_bootloader()) << "the reset leaves the bootloader";
    EXPECT_EQ(frame_->ADC_ON, monitor);
    EXPECT_TRUE(programs_.empty());
  }
}

constexpr const char* kStillInBootloader =
    ".\n\nNo further flashing program was run. The node may still be in its bootloader, where "
    "a scan does not find it: run the update again, or switch the node off and on.";

TEST_F(MaintenanceTest,
       AFailedFlashingProgramIsShownAndTheWindowComesBack){struct Case{const char * what;
std::function<ProgramOutcome()> outcome;  // may throw ProgramStartError
const char* logged;                       // the program's status line
const char* failure;                      // nullptr: a good end
}  // namespace
cases[] = {
    {"exit 0",
     [] {
       return ProgramOutcome{0, false, std::nullopt};
     },
     "python3 ended with status 0", nullptr},
    {"exit 2",
     [] {
       return ProgramOutcome{2, false, std::nullopt};
     },
     "python3 ended with status 2", "python3 ended with exit status 2"},
    {"killed by a signal",
     [] {
       return ProgramOutcome{std::nullopt, false, 9};
     },
     "python3 ended with signal 9",
#if defined(_WIN32)
     "python3 was killed by signal 9"},  // Windows names no signal
#else
     "python3 was killed by signal 9 (Killed)"},
#endif
    {"cannot start",
     []() -> ProgramOutcome { throw ProgramStartError("python3", "No such file or directory"); },
     "cannot start python3: No such file or directory",
     "python3 could not be started: No such file or directory"},
    {"past the limit",
     [] {
       return ProgramOutcome{std::nullopt, true, std::nullopt};
     },
     "python3 was stopped at its time limit", "python3 was stopped after 5 minutes"},
};
for (const auto& c : cases) {
  SCOPED_TRACE(c.what);
  programs_.clear();
  auto& sim = start_on_node_3();
  sim.set_bootloader_version(0x02000100);
  send_command(frame_->Plus, wxEVT_BUTTON);
  // The flashing program resets the node when it ends well, as flashv4
  // does; a failed one leaves it in its bootloader.
  program_outcome_ = [&](const std::vector<std::string>&) {
    const ProgramOutcome outcome = c.outcome();
    if (outcome.exit_status == 0)
      sim.restart();
    return outcome;
  };
  Strings log;
  if (c.failure) {
    wxTEST_DIALOG(
        log = logged([&] { send_command(frame_->button_8, wxEVT_BUTTON); }),
        ExpectFileDialog(kFirmwareDialog, image("fw.bin")),
        ExpectMessage("Firmware update failed: " + std::string(c.failure) + kStillInBootloader));
  } else {
    wxTEST_DIALOG(log = logged([&] { send_command(frame_->button_8, wxEVT_BUTTON); }),
                  ExpectFileDialog(kFirmwareDialog, image("fw.bin")));
  }
  EXPECT_EQ(programs_.size(), 1u);
  // Step 15 runs in every case: the scan, the set-up, the monitor back on.
  EXPECT_TRUE(in_order(log, {"Found bootloader version: 2.1.0", "Found node 3!", c.logged,
                             "Found node 3!", "Reading PDOs...", "Turning on ADC Monitor"}));
  EXPECT_EQ(status(), c.failure ? "Firmware update failed" : "Ready");
  EXPECT_TRUE(frame_->ADC_ON);
  EXPECT_EQ(sim.in_bootloader(), c.failure != nullptr);
  TearDown();
  SetUp();
}
}  // namespace vantle::test

TEST_F(MaintenanceTest, AFailureOnTheFirstBlhostRunRunsNoOther) {
  auto& sim = start_on_node_3();
  sim.set_bootloader_version(0x01000000);
  frame_->os = "windows";
  program_outcome_ = [](const std::vector<std::string>&) {
    return ProgramOutcome{1, false, std::nullopt};
  };
  const FileDialogLook look{"Select firmware file", "../firmware",
                            "BIN files (*.bin;*.ebin)|*.bin;*.ebin"};
  Strings log;
  wxTEST_DIALOG(log = logged([&] { send_command(frame_->button_8, wxEVT_BUTTON); }),
                ExpectFileDialog(look, image("v.bin")),
                ExpectMessage(std::string("Firmware update failed: blhost ended with exit "
                                          "status 1") +
                              kStillInBootloader));
  ASSERT_EQ(programs_.size(), 1u) << "nothing is written after an erase that failed";
  EXPECT_EQ(programs_[0].back(), "flash-erase-all");
  EXPECT_TRUE(in_order(log, {"blhost ended with status 1", "Found node 3!", "Reading PDOs..."}));
  EXPECT_EQ(status(), "Firmware update failed");
}

TEST_F(MaintenanceTest, ANodeLeftInASilentBootloaderStillEndsOnTheFailure) {
  auto& sim = start_on_node_3();
  sim.set_bootloader_version(0x02000100);
  send_command(frame_->Plus, wxEVT_BUTTON);
  // A real bootloader answers no scan: the node is gone for the window.
  program_outcome_ = [&](const std::vector<std::string>&) {
    sim.set_silent(true);
    return ProgramOutcome{2, false, std::nullopt};
  };
  Strings log;
  ::testing::internal::CaptureStderr();
  wxTEST_DIALOG(
      log = logged([&] { send_command(frame_->button_8, wxEVT_BUTTON); }),
      ExpectFileDialog(kFirmwareDialog, image("fw.bin")),
      ExpectMessage(std::string("Firmware update failed: python3 ended with exit status 2") +
                    kStillInBootloader),
      ExpectMessage("No Vantles Found! \nDebug:\nPower Connection\nCAN Connection\n\nVerify "
                    "Connection and Retry"));
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(
      in_order(log, {"python3 ended with status 2", "No Vantles Found", "Turning on ADC Monitor"}));
  EXPECT_EQ(status(), "Firmware update failed");
  EXPECT_TRUE(frame_->ADC_ON);
}

TEST_F(MaintenanceTest, WithoutABootloaderCodeTheUpdateSendsNothing) {
  start_on_node_3();
  // A real bus (the connection stays on the simulated one) and no code set.
  link::set_bus_choice(link::parse_bus_choice("socketcand://127.0.0.1:1"));
  frame_->bootloader_code.reset();
  FrameTap tap(test::bus_of_port("can0"));
  Strings log;
  const std::string text =
      "No bootloader-entry code is set, so the firmware update cannot start.\n\nStart the "
      "utility with --bootloader-code CODE or set VANTLE_BOOTLOADER_CODE.";
  wxTEST_DIALOG(log = logged([&] { send_command(frame_->button_8, wxEVT_BUTTON); }),
                ExpectMessage(text));
  EXPECT_TRUE(tap.seen().empty());
  EXPECT_TRUE(programs_.empty());
}

}  // namespace
}  // namespace vantle::test
