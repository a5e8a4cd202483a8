// Script execution on the simulated bus: the entry points' exact logs, the
// report, counted failures, and the waits on the virtual clock.
#include "runner/execute.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "canopen/errors.hpp"
#include "canopen/network.hpp"
#include "capture.hpp"
#include "link/bus_choice.hpp"
#include "runner/entry.hpp"
#include "runner/state.hpp"
#include "sim/vantle/simulated_bus.hpp"
#include "support/endless_inputs.hpp"
#include "support/error_text.hpp"
#include "support/port_bus.hpp"
#include "support/portable.hpp"
#include "support/virtual_bus_fixture.hpp"

namespace canopen_runner {
namespace {

using Strings = std::vector<std::string>;
using vantle::test::FrameTap;

// Splits captured output at line ends. An empty line in the middle stays as an empty string, but a
// final line end adds nothing, so a missing last line end goes unnoticed.
Strings lines(const std::string& text) {
  Strings out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    out.push_back(l);
  return out;
}

// Gives each test a simulated node 3, a script file of its own and the expected log pieces. Tests
// either go through start(), which connects and prints the head and the count, or build the
// network themselves, set `node` and call canopen_runner() directly to see its output alone.
class RunnerTest : public vantle::test::VirtualBusTest {
 protected:
  // The base class goes first, because the bus name and the script path are both derived from
  // channel_.
  void SetUp() override {
    VirtualBusTest::SetUp();
    vantle::link::set_bus_choice(vantle::link::parse_bus_choice("sim:3"));
    // CTest runs test processes side by side: the file name must be ours alone.
    bus_ = vantle::test::bus_of_port(channel_);
    script_ = ::testing::TempDir() + "runner_" + std::to_string(vantle::test::process_id()) + "_" +
              channel_ + ".csv";
  }
  // Undoes the setup: the node is released before the simulated buses go away, the bus choice is
  // cleared so that it does not leak into the next test, and the base class comes last.
  void TearDown() override {
    node.reset();
    vantle::sim::remove_simulated_buses();
    vantle::link::set_bus_choice(std::nullopt);
    std::remove(script_.c_str());
    VirtualBusTest::TearDown();
  }

  // Binary mode keeps the line ends as given on every system. The temporary stream is closed at
  // the end of the statement, so the script is complete on disk before a run opens it.
  void write_script(const std::string& text) { std::ofstream(script_, std::ios::binary) << text; }

  // Asks for the bus with node 3 on it and returns that node. Tests call it before a run to have
  // the node there, and again afterwards to read what the run wrote, so repeated calls must lead
  // to the same node.
  vantle::sim::SimNode& sim3() {
    return *vantle::sim::simulated_bus(bus_, {3}, "vantle4.eds").node(3);
  }

  /// Runs `start` on node 3; returns its answer and log.
  std::pair<bool, Strings> run_start(const std::string& text) {
    write_script(text);
    sim3();
    runner_test::Capture capture;
    const bool ok = start(channel_, bus_, 3, "vantle4.eds", script_);
    return {ok, lines(capture.out())};
  }

  // The six lines start() prints before anything about the script's content. can_device shows
  // channel_, not the bus_ that is passed along with it.
  Strings head() const {
    return {"can_device=" + channel_,        "can_id=3",
            "edsfile=vantle4.eds",           "csvfile=" + script_,
            "Establishing a new network...", "Connection succeeded, adding CANopen node..."};
  }
  static Strings with(Strings a, const Strings& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  std::string script_;
  std::string bus_;  // where the runner's port channel_ leads on this system
};

// The comment line and the empty line produce neither output nor a write. Data is sent
// little-endian in the width of its type: -100 * 4096 is -409600, or 0xFFF9C000 in 32 bits, hence
// the bytes 00 C0 F9 FF. $ID becomes the node id 3.
TEST_F(RunnerTest, CleanRunLogsExactlyTheEntryLinesDoneAndTheCount) {
  write_script(
      "enable,,0x6040,0,UNSIGNED16,6\n"
      "# a comment, with commas\n"
      "\n"
      "velocity,,0x60FF,0,INTEGER32,-100 * 4096\n"
      "node,,0x2000,0,UNSIGNED8,$ID\n");
  sim3();
  runner_test::Capture capture;
  EXPECT_TRUE(start(channel_, bus_, 3, "vantle4.eds", script_));
  EXPECT_EQ(lines(capture.out()), with(head(), {"Done", "Number of errors: 0"}));
  EXPECT_EQ(capture.err(), "");
  const auto w = sim3().writes();
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0], (vantle::sim::SimNode::Write{0x6040, 0, {0x06, 0x00}}));
  EXPECT_EQ(w[1], (vantle::sim::SimNode::Write{0x60FF, 0, {0x00, 0xC0, 0xF9, 0xFF}}));
  EXPECT_EQ(w[2], (vantle::sim::SimNode::Write{0x2000, 0, {0x03}}));
  EXPECT_EQ(errors, 0);
}

TEST_F(RunnerTest, CommandLineLogsTheSameWithoutTheCount) {
  write_script("enable,,0x6040,0,UNSIGNED16,6\n");
  sim3();
  runner_test::Capture capture;
  // The command line accepts blanks and a plus sign around a decimal id; the head shows it as
  // plain 3.
  const std::string id = " +3 ";
  const char* argv[] = {"canopen_runner", channel_.c_str(), id.c_str(), "vantle4.eds",
                        script_.c_str()};
  EXPECT_EQ(run_main(5, argv), 0) << capture.err();
  EXPECT_EQ(lines(capture.out()), with(head(), {"Done"}));
}

// Covers no arguments, one too few, a hexadecimal id, an id above CANopen's highest node id 127,
// and one too many. Each returns 2 and prints the usage on standard error only.
TEST_F(RunnerTest, CommandLineRefusesBadArgumentsWithoutTouchingTheBus) {
  FrameTap tap(bus_);
  for (const auto& args :
       std::vector<Strings>{{"canopen_runner"},
                            {"canopen_runner", "can0", "3", "vantle4.eds"},
                            {"canopen_runner", "can0", "0x3", "vantle4.eds", "s.csv"},
                            {"canopen_runner", "can0", "128", "vantle4.eds", "s.csv"},
                            {"canopen_runner", "can0", "3", "vantle4.eds", "s.csv", "extra"}}) {
    // These pointers refer to the strings in args, which must stay unchanged until run_main() has
    // returned.
    std::vector<const char*> argv;
    for (const auto& a : args)
      argv.push_back(a.c_str());
    runner_test::Capture capture;
    EXPECT_EQ(run_main(static_cast<int>(argv.size()), argv.data()), 2);
    EXPECT_EQ(capture.out(), "");
    EXPECT_NE(capture.err().find("Usage: canopen_runner"), std::string::npos);
  }
  settle();
  EXPECT_TRUE(tap.seen().empty());
}

TEST_F(RunnerTest, ErrorScriptIsReportedAndNotSent) {
  const auto [ok, log] = run_start(
      "enable,,0x6040,0,UNSIGNED16,6\n"
      "c,,0x6040,,UNSIGNED16,6\n");
  EXPECT_FALSE(ok);
  EXPECT_EQ(log, with(head(), {"Error (line 2): No command specified and either index or "
                               "subindex is empty",
                               "Number of errors: 1"}));
  EXPECT_TRUE(sim3().writes().empty());
}

// A warning skips its own line only: both writes around it are sent and "Done" appears. It still
// adds to the count, and a count above zero makes start() return false.
TEST_F(RunnerTest, WarningsAloneStillExecuteButCount) {
  const auto [ok, log] = run_start(
      "a,,0x6040,0,UNSIGNED16,6\n"
      "w,CONTROL_WAIT_FOR,,,UNSIGNED8,1\n"
      "b,,0x6040,0,UNSIGNED16,7\n");
  EXPECT_FALSE(ok);
  EXPECT_EQ(log, with(head(), {"Warning (line 2): Command not implemented", "Done",
                               "Number of errors: 1"}));
  EXPECT_EQ(sim3().writes().size(), 2u);
}

TEST_F(RunnerTest, WarningsComeBeforeErrors) {
  const auto [ok, log] = run_start(
      "e,,0x6040,0,UINT16,6\n"
      "w,CONTROL_SDO_READ,,,UNSIGNED8,1\n"
      "e,file_info,,,STRING,x\n"
      "w,,0x2000,1,DOMAIN,abc\n");
  EXPECT_FALSE(ok);
  EXPECT_EQ(log, with(head(),
                      {"Warning (line 2): Command not implemented",
                       "Warning (line 4): Datatype not implemented",
                       "Error (line 1): Invalid datatype specified",
                       "Error (line 3): Specified command not recognized", "Number of errors: 4"}));
}

TEST_F(RunnerTest, FailedWritesArePrintedWithTheirLineAndCounted) {
  sim3().ignore_object(0x21B0);
  const auto [ok, log] = run_start(
      "1,,0x6040,0,UNSIGNED16,6\n"
      "2,,0x21B0,0,UNSIGNED8,1\n"  // the drive restarts: silence is expected
      "3,,0x21B0,1,UNSIGNED8,1\n"  // not at subindex 1
      "4,,0x6040,0,UNSIGNED16,7\n"
      "5,,0x5555,0,UNSIGNED8,1\n"
      "6,,0x6040,0,UNSIGNED16,8\n"
      "7,,0x1018,0x42,UNSIGNED8,1\n"
      "8,,0x6040,0,UNSIGNED16,15\n");
  EXPECT_FALSE(ok);
  EXPECT_EQ(log, with(head(), {"ERROR: SDO Communication Error on line 3.",
                               "ERROR: SDO Aborted Error on line 5. Error code 100794368",
                               "ERROR: SDO Aborted Error on line 7. Error code 101253137", "Done",
                               "Number of errors: 3"}));
  // The run went on after each failure.
  EXPECT_EQ(vantle::canopen::to_int64(sim3().value("ControlWord")), 15);
}

TEST_F(RunnerTest, OnlyTolerated21B0SilenceStillSucceeds) {
  sim3().ignore_object(0x21B0);
  const auto [ok, log] = run_start("reboot,,0x21B0,0,UNSIGNED8,1\n");
  EXPECT_TRUE(ok);
  EXPECT_EQ(log, with(head(), {"Done", "Number of errors: 0"}));
}

// The network is built by hand because the channel has to go down after the node is connected but
// before the first write, which start() leaves no room for. The second write is tried although the
// first one failed, so two errors are counted.
TEST_F(RunnerTest, LostBusIsCountedPerWrite) {
  sim3();
  write_script("a,,0x6040,0,UNSIGNED16,6\nb,,0x6040,0,UNSIGNED16,7\n");
  runner_test::Capture capture;
  auto network = vantle::link::make_network();
  network->connect(bus_);
  node = network->add_node(3, "vantle4.eds");
  vantle::can::VirtualBus::set_channel_down(bus_, true);
  errors = 0;
  std::ifstream in(script_);
  // As the tests here use them, the arguments after the stream begin with the id that replaces $ID
  // (-1 for none). After the next id come the EDS file for the key check, then the switches for
  // verbose output, forced running and silenced warnings.
  canopen_runner(in, 3, 3, std::nullopt, false, false, false);
  vantle::can::VirtualBus::set_channel_down(bus_, false);
  EXPECT_EQ(lines(capture.out()), (Strings{"ERROR: Could not connect to CAN device",
                                           "ERROR: Could not connect to CAN device", "Done"}));
  EXPECT_EQ(errors, 2);
}

// A gap follows the setting in force when the earlier write finished. The change to 0 comes after
// b, so b to c still takes 1 ms; the change to 250 comes after d, so d to e takes none. e is
// aborted, and a failed write is followed by no delay even though 250 ms is set by then.
TEST_F(RunnerTest, BackToBackDelayFollowsOnlySuccessfulWrites) {
  sim3();
  FrameTap tap(bus_);
  const auto [ok, log] = run_start(
      "a,,0x6040,0,UNSIGNED16,1\n"
      "b,,0x6040,0,UNSIGNED16,2\n"
      "fast,SETTING_B2B_TIMEOUT,,,UNSIGNED16,0\n"
      "c,,0x6040,0,UNSIGNED16,3\n"
      "d,,0x6040,0,UNSIGNED16,4\n"
      "slow,SETTING_B2B_TIMEOUT,,,UNSIGNED16,250\n"
      "e,,0x5555,0,UNSIGNED8,1\n"
      "f,,0x6040,0,UNSIGNED16,5\n");
  // In CANopen, SDO requests to a node use 0x600 plus its id and the answers 0x580 plus its id, so
  // these are node 3's.
  const auto requests = tap.with_id(0x603);
  const auto answers = tap.with_id(0x583);
  // Asserted rather than expected, because gap(4) reads element 5 of requests. The aborted write
  // is answered too, so there are six answers.
  ASSERT_EQ(requests.size(), 6u);
  ASSERT_EQ(answers.size(), 6u);
  // The wait between two requests, beside the answer and the next request on the wire.
  const auto gap = [&](int i) {
    return requests[i + 1].at - requests[i].at - vantle::test::on_wire(answers[i].frame) -
           vantle::test::on_wire(requests[i + 1].frame);
  };
  EXPECT_EQ(gap(0), std::chrono::milliseconds(1));  // the default 1 ms
  EXPECT_EQ(gap(1), std::chrono::milliseconds(1));
  EXPECT_EQ(gap(2), vantle::Duration::zero());  // c to d: no wait
  EXPECT_EQ(gap(3), vantle::Duration::zero());  // d to e
  EXPECT_EQ(gap(4), vantle::Duration::zero());  // e failed: no wait before f
}

// A clock whose threads, woken by what they waited for, get going `late`
// afterwards, as on a busy processor. Waits on the wire and sleeps are on
// time.
class LateWakingClock final : public vantle::Clock {
 public:
  LateWakingClock(std::shared_ptr<vantle::VirtualClock> inner, vantle::Duration late)
      : inner_(std::move(inner)), late_(late) {}
  vantle::TimePoint now() const override { return inner_->now(); }
  void sleep_until(vantle::TimePoint deadline) override { inner_->sleep_until(deadline); }
  // On success it lets go of the lock before moving the time on, so that other threads needing the
  // same mutex can act on the new time. State may change meanwhile, hence the second look at
  // ready() once the lock is held again. A wait that runs into its deadline returns false without
  // the extra delay.
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  vantle::TimePoint deadline, const std::function<bool()>& ready) override {
    if (!inner_->wait_until(lock, cv, deadline, ready))
      return false;
    lock.unlock();
    inner_->advance(late_);
    lock.lock();
    return ready();
  }
  // Passed on without the delay, so that only waits through wait_until() wake late.
  bool wait_passively_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                            vantle::TimePoint deadline,
                            const std::function<bool()>& ready) override {
    return inner_->wait_passively_until(lock, cv, deadline, ready);
  }
  std::unique_ptr<vantle::Timer> start_timer(vantle::Duration period, std::function<void()> fn,
                                             bool repeat) override {
    return inner_->start_timer(period, std::move(fn), repeat);
  }

 private:
  std::shared_ptr<vantle::VirtualClock> inner_;
  vantle::Duration late_;
};

// The back-to-back delay counts from the node's answer: a runner that gets
// going late after it keeps the gap on the bus the script asks for, and one
// later than the whole delay sends at once.
TEST_F(RunnerTest, BackToBackDelayCountsFromTheAnswer) {
  // With a delay of 1000 µs, a runner 300 µs late has 700 µs left to wait and the gap stays 1 ms.
  // One that is 1500 µs late has no wait left, so the gap is just its own lateness.
  const struct {
    const char* name;
    vantle::Duration late;
    vantle::Duration gap;
  } cases[] = {
      {"on time", vantle::Duration::zero(), std::chrono::milliseconds(1)},
      {"late", std::chrono::microseconds(300), std::chrono::milliseconds(1)},
      {"later than the delay", std::chrono::microseconds(1500), std::chrono::microseconds(1500)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vantle::set_clock(std::make_shared<LateWakingClock>(clock_, c.late));
    sim3();
    FrameTap tap(bus_);
    const auto [ok, log] = run_start(
        "a,,0x6040,0,UNSIGNED16,1\n"
        "b,,0x6040,0,UNSIGNED16,2\n");
    // The fixture's clock is put back before the results are checked, as a failed assertion leaves
    // the test at once.
    vantle::set_clock(clock_);
    const auto requests = tap.with_id(0x603);
    const auto answers = tap.with_id(0x583);
    ASSERT_EQ(requests.size(), 2u);
    ASSERT_GE(answers.size(), 1u);
    // Taking the request's own time on the wire from its timestamp gives the moment it started, so
    // the difference is the idle time between the answer and that start.
    EXPECT_EQ(requests[1].at - answers[0].at - vantle::test::on_wire(requests[1].frame), c.gap);
  }
}

// $ID stays the id passed to the run: the name written after SETTING_NODE_ID 5 still reads "Vantle
// 3". The NMT value 0x0501 splits into node 5 in the high byte and 0x1 in the low byte. A command
// field of blanks counts as empty, and blanks around the index are ignored. Negative data is
// logged as a sign and the hexadecimal magnitude, -16 as -0x10.
TEST_F(RunnerTest, VerboseProgressLinesAndThePause) {
  sim3();
  auto network = vantle::link::make_network();
  network->connect(bus_);
  node = network->add_node(3, "vantle4.eds");
  std::istringstream in(
      "info,FILE_INFO,,,STRING,Demo $ID\n"
      "v,FILE_VERSION,,,STRING,2.1\n"
      "  id  ,SETTING_NODE_ID,,,UNSIGNED8,5\n"
      " add,SETTING_NODE_ID_ADD,,,INTEGER8,-2\n"
      " b2b,SETTING_B2B_TIMEOUT,,,UNSIGNED16,0\n"
      " to,SETTING_SDO_TIMEOUT,,,UNSIGNED16,100\n"
      " r,SETTING_RETRIES,,,UNSIGNED8,2\n"
      " p,CONTROL_PAUSE,,,UNSIGNED16,1500\n"
      " nmt,CONTROL_NMT,,,UNSIGNED16,0x0501\n"
      "enable, ,0x6040 ,0,UNSIGNED16,6\n"
      "neg,,0x60FF,0,INTEGER32,-16\n"
      "name,,0x1008,0,STRING,Vantle $ID\n");
  runner_test::Capture capture;
  errors = 0;
  // Done before the tap is opened, so that this frame is not added to the wire time below.
  settle();  // the node's boot-up message
  FrameTap tap(bus_);
  const auto before = clock_->now();
  canopen_runner(in, 3, 3, std::nullopt, true, false, false);
  // The pause, and the writes' frames on the wire one after another.
  vantle::Duration wire{};
  for (const auto& seen : tap.seen())
    wire += vantle::test::on_wire(seen.frame);
  // The script sets the back-to-back delay to 0 ahead of its writes; otherwise that delay would
  // add to this sum.
  EXPECT_EQ(clock_->now() - before, vantle::seconds(1.5) + wire);
  EXPECT_EQ(lines(capture.out()),
            (Strings{"Starting runner...", "File Information: Demo 3", "File Version: 2.1",
                     "Setting node id to 5. Comment: id", "Setting node id to -2. Comment:  add",
                     "Setting SDO B2B time to 0ms. Comment:  b2b",
                     "Setting SDO timeout to 100ms. Comment:  to",
                     "Setting SDO retries to 3. Comment:  r", "Pausing for 1.5 seconds. Commend: p",
                     "Sending NMT Message to 5, value 0x1. Comment:  nmt",
                     "Setting index 0x6040, subindex 0 to 0x6. Comment: enable",
                     "Setting index 0x60FF, subindex 0 to -0x10. Comment: neg",
                     "Setting index 0x1008, subindex 0 to Vantle 3. Comment: name",
                     // the device name is read-only
                     "ERROR: SDO Aborted Error on line 12. Error code 100728834", "Done"}));
  // The one error is the refused write to the device name: 100728834 is 0x06010002, the abort code
  // for writing a read-only object. The node does not record that write, so two remain of three.
  EXPECT_EQ(errors, 1);
  // Nothing but the writes reached the node: NMT lines only log.
  EXPECT_EQ(sim3().writes().size(), 2u);
  EXPECT_EQ(vantle::canopen::to_int64(sim3().value("TargetVelocity")), -16);
}

TEST_F(RunnerTest, UnreadableEdsForTheKeyCheckStopsBeforeValidation) {
  std::istringstream in("c,,0x6040,0,UNSIGNED16,6\nbad,,0x6040,,UNSIGNED16,6\n");
  runner_test::Capture capture;
  errors = 0;
  canopen_runner(in, 3, 3, std::string("no-such.eds"), false, false, false);
  EXPECT_EQ(lines(capture.out()), Strings{"Error: unable to parse EDS file"});
  EXPECT_EQ(errors, 0);
}

TEST_F(RunnerTest, KeyCheckWarnsAboutObjectsTheEdsLacksUnlessWarningsAreOff) {
  sim3();
  auto network = vantle::link::make_network();
  network->connect(bus_);
  node = network->add_node(3, "vantle4.eds");
  for (const bool no_warnings : {false, true}) {
    // Made anew in each pass, because a run reads its stream to the end.
    std::istringstream in("c,,0x6040,0,UNSIGNED16,6\nx,,0x5555,0,UNSIGNED8,1\n");
    runner_test::Capture capture;
    errors = 0;
    canopen_runner(in, 3, 3, std::string("vantle4.eds"), false, false, no_warnings);
    Strings want;
    if (!no_warnings) {
      want.push_back(
          "Warning (line 2): Key not found, specified index/subindex pair not found in EDS "
          "object dictionary");
    }
    want.push_back("ERROR: SDO Aborted Error on line 2. Error code 100794368");
    want.push_back("Done");
    EXPECT_EQ(lines(capture.out()), want);
    EXPECT_EQ(errors, no_warnings ? 1 : 2);
  }
}

// A missing script or EDS file leaves start() as an exception instead of being printed and
// counted, so the closing count line is never reached.
TEST_F(RunnerTest, FailuresOutsideTheThreeKindsEndTheRun) {
  sim3();
  EXPECT_THROW(start(channel_, bus_, 3, "vantle4.eds", "no-such-script.csv"),
               vantle::canopen::Error);
  write_script("c,,0x6040,0,UNSIGNED16,6\n");
  EXPECT_THROW(start(channel_, bus_, 3, "no-such.eds", script_), vantle::canopen::EdsError);
  runner_test::Capture capture;
  EXPECT_THROW(start(channel_, bus_, 3, "vantle4.eds", script_ + ".missing"),
               vantle::canopen::Error);
  EXPECT_EQ(capture.out().find("Number of errors"), std::string::npos);
}

// Under force, a line that validation reports as an error is not executed:
// each one here would otherwise reach the node or change the run.
TEST_F(RunnerTest, ForcedRunSkipsExactlyTheLinesValidationRefuses) {
  sim3();
  auto network = vantle::link::make_network();
  network->connect(bus_);
  node = network->add_node(3, "vantle4.eds");
  FrameTap tap(bus_);
  // Each line breaks one rule. The trailing comma in TooManyFields adds an empty seventh field,
  // 200 exceeds the INTEGER8 maximum of 127, and $ID is refused because the run below gets -1 as
  // its id. The pause lines would show up as 10 ms of extra time if they were executed.
  const std::pair<const char*, const char*> refused[] = {
      {"UnknownDataType", "g,,0x60FF,0,BOGUS,0x10"},
      {"DataTypeWithoutValue", "g,,0x60FF,0,uint32,0x10"},
      {"TooManyFields", "g,,0x60FF,0,INTEGER32,16,"},
      {"SubindexMissing", "g,,0x60FF,,INTEGER32,16"},
      {"IndexNotANumber", "g,,0x60GF,0,INTEGER32,16"},
      {"DataOutOfRange", "g,,0x6060,0,INTEGER8,200"},
      {"IdWithoutNodeId", "g,,0x60FF,0,INTEGER32,$ID"},
      {"CommandWithAddress", "g,CONTROL_PAUSE,0x60FF,0,UNSIGNED16,10"},
      {"CommandWithOtherType", "g,CONTROL_PAUSE,,,STRING,10"},
  };
  for (const auto& [name, line] : refused) {
    SCOPED_TRACE(name);
    sim3().clear_writes();
    // The valid second line proves that a forced run goes on after the refused one.
    std::istringstream in(std::string(line) + "\nok,,0x6040,0,UNSIGNED16,6\n");
    runner_test::Capture capture;
    errors = 0;
    tap.clear();
    const auto before = clock_->now();
    canopen_runner(in, -1, 3, std::nullopt, false, true, false);
    EXPECT_EQ(errors, 1) << capture.out();  // the validation error, nothing from the run
    EXPECT_EQ(sim3().writes(), (std::vector<vantle::sim::SimNode::Write>{{0x6040, 0, {6, 0}}}));
    // One write's gap only, beside the frames on the wire.
    vantle::Duration wire{};
    for (const auto& seen : tap.seen())
      wire += vantle::test::on_wire(seen.frame);
    // The 1 ms is the default delay after the one successful write, so a refused line may not cost
    // any time.
    EXPECT_EQ(clock_->now() - before, std::chrono::milliseconds(1) + wire);
  }
}

TEST_F(RunnerTest, ScriptPathThatIsAFolderIsNamedInTheError) {
  sim3();
  const std::string folder = ::testing::TempDir();
  EXPECT_THAT([&] { start(channel_, bus_, 3, "vantle4.eds", folder); },
              ::testing::ThrowsMessage<vantle::canopen::Error>("cannot open script " + folder +
                                                               ": Is a directory"));
  runner_test::Capture capture;
  const std::string id = "3";
  const char* argv[] = {"canopen_runner", channel_.c_str(), id.c_str(), "vantle4.eds",
                        folder.c_str()};
  // A failure while running returns 1, unlike the 2 for bad arguments, and the message goes to
  // standard error behind the program's name.
  EXPECT_EQ(run_main(5, argv), 1);
  EXPECT_EQ(capture.err(), "canopen_runner: cannot open script " + folder + ": Is a directory\n");
}

TEST_F(RunnerTest, EndlessOrOversizedScriptIsRefusedAtOnceNamingTheFile) {
  vantle::test::EndlessInputs inputs(kMaxScriptFileSize, "enable,,0x6040,0,UNSIGNED16,6\n",
                                     "# filler\n");
  sim3();
  for (const auto& c : inputs.cases()) {
    SCOPED_TRACE(c.name);
    sim3().clear_writes();
    // The capture lives inside the callback, so standard output is restored as soon as the attempt
    // ends and before the checks report anything.
    const std::string error = inputs.within_time(c, [&]() -> std::string {
      runner_test::Capture capture;
      return vantle::test::error_text<vantle::canopen::Error>(
          [&] { start(channel_, bus_, 3, "vantle4.eds", c.path); });
    });
    EXPECT_EQ(error, "cannot open script " + c.path + ": " + c.reason);
    EXPECT_TRUE(sim3().writes().empty());
  }
  // The bound itself is allowed: the write, then comments.
  runner_test::Capture capture;
  // A file of exactly the limit must run, which pins the bound as inclusive.
  EXPECT_TRUE(start(channel_, bus_, 3, "vantle4.eds", inputs.at_limit())) << capture.out();
  EXPECT_EQ(sim3().writes(), (std::vector<vantle::sim::SimNode::Write>{{0x6040, 0, {6, 0}}}));
}

// On Windows the names count from 1 where the can names count from 0, so can2 becomes
// PCAN_USBBUS3. A system without a known mapping gives no channel.
TEST(RunnerChannel, PerSystem) {
  EXPECT_EQ(runner_channel("linux", "can1"), "can1");
  EXPECT_EQ(runner_channel("windows", "can0"), "PCAN_USBBUS1");
  EXPECT_EQ(runner_channel("windows", "can2"), "PCAN_USBBUS3");
  // Unlike the window, the runner opens nothing on macOS.
  EXPECT_EQ(runner_channel("macos", "can0"), std::nullopt);
  EXPECT_EQ(runner_channel("other", "can0"), std::nullopt);
}

}  // namespace
}  // namespace canopen_runner
