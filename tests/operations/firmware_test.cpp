// The firmware update on a simulated node, through a front end in memory
// that records what the update asks of it.
#include "operations/firmware.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "canopen/errors.hpp"
#include "fake_host.hpp"
#include "operations/flashing_plan.hpp"
#include "sim/vantle/bootloader_code.hpp"
#include "support/virtual_bus_fixture.hpp"
#include "util/data_folder.hpp"

namespace vantle::operations::testing {
namespace {

using Strings = std::vector<std::string>;

// Runs update_firmware against simulated node 3, with FakeHost as the front end that keeps the
// transcript, the programs started and their time limits. A test sets the bootloader version, the
// chosen image and the program and set-up hooks, then compares the returned Outcome and what the
// host recorded. The table tests call TearDown and SetUp between cases to get a fresh bus and
// node. host_ is not rebuilt by that, so its lists must be cleared by hand and its hooks carry
// over.
class FirmwareTest : public vantle::test::VirtualBusTest {
 protected:
  // Also called in the middle of a test, so every pointer into the bus is taken again here; one
  // left out would still point at the previous case's bus.
  void SetUp() override {
    VirtualBusTest::SetUp();
    sim_ = &add_sim_node(3);
    host_.network_ = &connect();
    host_.node_ = network_->add_node(3, vantle_dictionary());
  }

  sim::SimNode* sim_ = nullptr;
  FakeHost host_;
};

// Spelled out here rather than taken from the code under test, so a change of the wording fails
// the tests that expect it as reason, log line and info message.
constexpr const char* kWindowsOnly = "To update firmware, please run this program under Windows.";

TEST_F(FirmwareTest, EachWayTheUpdateEndsAsksTheHostInItsOrder) {
  // The fields are the exit status, whether the time limit stopped the program, and the signal
  // that ended it.
  const ProgramOutcome ok{0, false, std::nullopt};
  // The version word packs major in the top byte, minor in the middle 16 bits and patch in the low
  // byte: 0x02000100 gives 2, 0x0001 and 0x00, hence 2.1.0.
  const Strings later_bootloader{"sleep 0.2", "log Found bootloader version: 2.1.0"};
  const Strings first_bootloader{"sleep 0.2", "log Found bootloader version: 1.0.0"};
  // The part shared by the cases that get as far as a program: the image is chosen before the busy
  // text appears, and the host reconnects and rescans before anything is run.
  const Strings flashing{"choose", "busy Updating firmware... (about 30 seconds)", "reconnect",
                         "rescan"};
  const auto join = [](std::initializer_list<Strings> parts) {
    Strings all;
    for (const auto& p : parts)
      all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  const struct Case {
    const char* what;
    const char* os;
    std::uint32_t bootloader;
    // Empty stands for a user who picks no file, which ends as declined rather than failed.
    std::optional<std::string> image;
    ProgramOutcome program;
    // Makes the host's set-up throw. After a failed script the error is only logged as "no
    // answer", and the outcome keeps the script's failure.
    bool set_up_fails;
    Outcome outcome;
    Strings events;
  } cases[] = {
      {"a later bootloader and a script that ends well", "linux", 0x02000100, "fw.bin", ok, false,
       Outcome::done(),
       join({later_bootloader,
             flashing,
             {"run python3", "log python3 ended with status 0", "rescan", "sleep 0.5", "set-up",
              "status Ready"}})},
      // The erase failed: nothing may be written after it.
      {"the first bootloader on Windows and a failed erase", "windows", 0x01000000, "fw.bin",
       ProgramOutcome{1, false, std::nullopt}, false,
       Outcome::failed(flashing_failure_message("blhost", "ended with exit status 1")),
       join({first_bootloader,
             flashing,
             {"run blhost", "log blhost ended with status 1",
              "log Firmware update of node 3 with fw.bin failed: blhost ended with exit status 1",
              "error " + flashing_failure_message("blhost", "ended with exit status 1"), "rescan",
              "sleep 0.5", "set-up", "status Firmware update failed"}})},
      {"a failed script and a node that does not answer the set-up", "linux", 0x02000100, "fw.bin",
       ProgramOutcome{2, false, std::nullopt}, true,
       Outcome::failed(flashing_failure_message("python3", "ended with exit status 2")),
       join({later_bootloader,
             flashing,
             {"run python3", "log python3 ended with status 2",
              "log Firmware update of node 3 with fw.bin failed: python3 ended with exit status 2",
              "error " + flashing_failure_message("python3", "ended with exit status 2"), "rescan",
              "sleep 0.5", "set-up", "log no answer", "status Firmware update failed"}})},
      {"the first bootloader elsewhere", "linux", 0x01000000, "fw.bin", ok, false,
       Outcome::failed(kWindowsOnly),
       join({first_bootloader,
             {std::string("log ") + kWindowsOnly, std::string("info ") + kWindowsOnly,
              "log Rebooting vantle", "sleep 0.5", "set-up"}})},
      {"no image chosen", "linux", 0x02000100, std::nullopt, ok, false,
       Outcome{Ending::declined, kNoImageChosen, {}},
       join({later_bootloader, {"choose", "log Rebooting vantle", "sleep 0.5", "set-up"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim_->set_bootloader_version(c.bootloader);
    host_.image = c.image;
    // Capturing c by reference is enough: it names an element of cases, which outlives the call,
    // and the next pass replaces the hook before it is used again.
    host_.program = [&](const Strings&) { return c.program; };
    host_.set_up = [&] {
      if (c.set_up_fails)
        throw canopen::Error("no answer");
    };
    const FirmwareRequest request{sim::kBootloaderEntryCode, c.os, 3, "can0", "3", "python3"};

    EXPECT_EQ(update_firmware(host_, request), c.outcome);
    EXPECT_EQ(host_.events, c.events);
    // The node went into its bootloader; only the restart takes it out.
    const bool restarted =
        c.outcome == Outcome::failed(kWindowsOnly) || c.outcome.ending == Ending::declined;
    // Holds for the successful case too: the fake programs only return an outcome and never reset
    // the node, so it is still in its bootloader after Outcome::done().
    EXPECT_EQ(sim_->in_bootloader(), !restarted);
    // Without this the next case's transcript would begin with this one's events, since SetUp
    // leaves host_ as it is.
    host_.events.clear();
    host_.programs.clear();
    TearDown();
    SetUp();
  }
}

// What each flashing program is given: the port and the node in their
// places, the image, and the time limit.
TEST_F(FirmwareTest, TheFlashingProgramsGetThePortTheNodeTheImageAndTheTimeLimit) {
  // blhost takes port and node joined in one argument, while the script gets "can1" and "3" as
  // two.
  const std::string where = "can1,3";
  const struct Case {
    const char* os;
    std::uint32_t bootloader;
    // The argument lists in the order they must run: on Windows the erase comes before the write
    // and the reset last, on Linux a single script does the whole job.
    std::vector<Strings> programs;
  } cases[] = {
      {"windows",
       0x01000000,
       {{"blhost", "-p", where, "flash-erase-all"},
        {"blhost", "-p", where, "write-memory", "0x8000", "fw.bin"},
        {"blhost", "-p", where, "reset"}}},
      {"linux", 0x02000100, {{"python3", data_path("flashv4"), "can1", "3", "fw.bin"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.os);
    sim_->set_bootloader_version(c.bootloader);
    host_.image = "fw.bin";
    EXPECT_EQ(update_firmware(host_, {sim::kBootloaderEntryCode, c.os, 3, "can1", "3", "python3"}),
              Outcome::done());
    EXPECT_EQ(host_.programs, c.programs);
    // One limit per program started, so three equal entries for the Windows case and one for the
    // Linux case.
    EXPECT_EQ(host_.limits,
              std::vector<std::chrono::milliseconds>(c.programs.size(), kFlashingProgramLimit));
    host_.programs.clear();
    host_.limits.clear();
    TearDown();
    SetUp();
  }
}

TEST_F(FirmwareTest, AProgramThatCannotStartFailsTheUpdateWithItsReason) {
  host_.image = "fw.bin";
  // The return type has to be written out: a body that only throws would be deduced as returning
  // void and would not fit the hook.
  host_.program = [](const Strings& argv) -> ProgramOutcome {
    throw ProgramStartError(argv.front(), "No such file or directory");
  };
  EXPECT_EQ(update_firmware(host_, {sim::kBootloaderEntryCode, "linux", 3, "can0", "3", "python3"}),
            Outcome::failed(flashing_failure_message(
                "python3", "could not be started: No such file or directory")));
  // count() compares whole events, so this asks for exactly this line, exactly once.
  EXPECT_EQ(host_.count("log cannot start python3: No such file or directory"), 1u);
  EXPECT_EQ(
      host_.count("error " + flashing_failure_message(
                                 "python3", "could not be started: No such file or directory")),
      1u);
  EXPECT_EQ(host_.count("status Firmware update failed"), 1u);
}

// A bootloader that does not answer is taken for the first one, which only
// Windows can flash.
TEST_F(FirmwareTest, AnUnreadableBootloaderVersionIsTakenForTheFirst) {
  host_.image = "fw.bin";
  // The node really holds 2.1.0, so the 1.0.0 expected in the log can only come from the fallback
  // and not from a value that was read.
  sim_->set_bootloader_version(0x02000100);
  sim_->set_silent(true);
  EXPECT_EQ(update_firmware(host_, {sim::kBootloaderEntryCode, "linux", 3, "can0", "3", "python3"}),
            Outcome::failed(kWindowsOnly));
  EXPECT_EQ(host_.count("log Found bootloader version: 1.0.0"), 1u);
  EXPECT_TRUE(host_.programs.empty());
}

// Unlike a set-up error after a failed script, which is logged, this one leaves update_firmware as
// an exception. "Ready" is shown only after the set-up, so it must not appear.
TEST_F(FirmwareTest, ASetUpThatFailsAfterAGoodUpdateIsTheCallers) {
  host_.image = "fw.bin";
  host_.set_up = [] { throw canopen::Error("no answer"); };
  EXPECT_THROW(
      update_firmware(host_, {sim::kBootloaderEntryCode, "linux", 3, "can0", "3", "python3"}),
      canopen::Error);
  EXPECT_EQ(host_.count("status Ready"), 0u);
}

}  // namespace
}  // namespace vantle::operations::testing
