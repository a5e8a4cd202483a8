// Start-up, the node scan and choosing a node, on the real window.
#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>

#include "support/portable.hpp"
#include "window_fixture.hpp"

namespace vantle::test {
namespace {

using Strings = std::vector<std::string>;

// ExpectMessage compares the whole text, so the space before the line break matters too.
constexpr const char* kNoBus = "No CAN bus found! \nCheck connection and try again";
constexpr const char* kNoVantles =
    "No Vantles Found! \nDebug:\nPower Connection\nCAN Connection\n\nVerify Connection and Retry";

TEST_F(WindowTest, StartupWithNodesThreeAndSevenSelectsThree) {
  use_bus("sim:3,7");
  const auto log = start();
  // Only the first nine lines are compared as a block and the last one on its own, so lines
  // between them may change without failing this test.
  EXPECT_EQ(Strings(log.begin(), log.begin() + 9),
            (Strings{"Establishing a new network...", "Booting...", "Found node 3!",
                     "Found node 7!", "Initializing CAN bus...", "Success!", "Selected node = 3",
                     "Adding new node: 3", "Reading PDOs..."}));
  EXPECT_EQ(log.back(), "Adding Vantle...");
  // Nothing was registered before start-up, so there is nothing to remove. Choosing a node later
  // does log this line.
  EXPECT_FALSE(contains(log, "Removing Vantle..."));
  EXPECT_EQ(choice_entries(frame_->choice_id), (Strings{"3", "7"}));
  EXPECT_EQ(frame_->choice_id->GetSelection(), 0);
  EXPECT_EQ(frame_->text_id->GetValue(), "3");
  EXPECT_EQ(frame_->text_version->GetValue(), "1.0.3");
  EXPECT_EQ(frame_->choice_test->GetSelection(), 0);
  EXPECT_EQ(frame_->getID(), 3);
  EXPECT_EQ(MyApp::getVantles(), std::vector<int>{3});
  EXPECT_EQ(MyApp::getNodes()->ids(), (std::vector<int>{3, 7}));
  EXPECT_EQ(frame_->GetTitle(), "Vantle Utility App - v1.1.3");
  // The node was reset and then set up for the monitor.
  EXPECT_EQ(to_int64(sim_node(3).value("HeartbeatPeriod")), 0);
}

TEST_F(WindowTest, StartupWhereSevenAnswersFirstStillSelectsThree) {
  use_bus("sim:3,7");
  // The simulated nodes must exist before start-up here, because sim_node() only looks up a bus
  // that has already been made.
  sim_bus({3, 7});
  // Holding back node 3's replies by 0.05 s lets node 7 answer the scan first, which reverses the
  // order of the "Found node" lines.
  sim_node(3).set_reply_delay(seconds(0.05));
  const auto log = start();
  EXPECT_TRUE(in_order(log, {"Found node 7!", "Found node 3!", "Selected node = 3"}));
  EXPECT_EQ(choice_entries(frame_->choice_id), (Strings{"7", "3"}));
  // The list keeps the order of the answers and shows its first entry, 7, while the text field and
  // the registration go by the selected node, 3. A test that needs the active node should read
  // getID() or the text field, not this list.
  EXPECT_EQ(frame_->choice_id->GetStringSelection(), "7");
  EXPECT_EQ(frame_->text_id->GetValue(), "3");
  EXPECT_EQ(MyApp::getVantles(), std::vector<int>{3});
}

TEST_F(WindowTest, StartupOnASilentBusSaysSoAndRegistersNothing) {
  use_bus("sim:");
  Strings log;
  wxTEST_DIALOG(log = start(), ExpectMessage(kNoVantles));
  EXPECT_EQ(log, (Strings{"Establishing a new network...", "Booting...", "Initializing CAN bus...",
                          "No Vantles Found", "No Vantles active"}));
  EXPECT_EQ(frame_->choice_id->GetCount(), 0u);
  EXPECT_TRUE(MyApp::getVantles().empty());
  // Every scan until one finds a node repeats the initialising line.
  wxTEST_DIALOG(log = logged([&] { send_command(frame_->button_1, wxEVT_BUTTON); }),
                ExpectMessage(kNoVantles));
  // The whole log is compared: a repeated scan neither establishes the network nor boots again,
  // and "No Vantles active" belongs to start-up alone.
  EXPECT_EQ(log, (Strings{"Initializing CAN bus...", "No Vantles Found"}));
}

TEST_F(WindowTest, StartupWithoutABusKeepsTheWindowUsable) {
  use_bus("");  // can0 through the system's adapter, which this machine lacks
  Strings log;
  wxTEST_DIALOG(log = start(), ExpectMessage(kNoBus));
  // This has to be an ASSERT, since the checks below index log[0] to log[3].
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0], "Establishing a new network...");
  // The transport's own text, which names the interface: no such device, or
  // here no SocketCAN at all; on Windows, no PCAN-Basic library.
#if defined(_WIN32)
  EXPECT_THAT(log[1], ::testing::StartsWith("PCAN-Basic library PCANBasic.dll not found"));
#else
  // Only the prefix is fixed, because the rest of the message depends on why the system refused
  // the interface.
  EXPECT_THAT(log[1], ::testing::StartsWith("cannot open SocketCAN interface can0: "));
#endif
  EXPECT_EQ(log[2], "No CAN driver found!");
  EXPECT_EQ(log[3], "No Vantles active");
  // Without a bus the list holds one blank entry, unlike the silent bus, where it holds none.
  EXPECT_EQ(choice_entries(frame_->choice_id), Strings{""});
  EXPECT_EQ(frame_->text_id->GetValue(), "");
  EXPECT_TRUE(frame_->IsShown());
  // A scan now fails on the unconnected network with the same dialog.
  wxTEST_DIALOG(log = logged([&] { send_command(frame_->button_1, wxEVT_BUTTON); }),
                ExpectMessage(kNoBus));
  EXPECT_EQ(log, Strings{"No CAN driver found!"});
  // Choosing a port on the simulated bus brings the window to life.
  use_bus("sim:3,7");
  // The failed scan above logged no "Establishing a new network...", so the scan button alone does
  // not replace the network. The port event has to come first, and the scan then runs on the new
  // bus.
  log = logged([&] {
    frame_->choice_port->SetSelection(0);
    send_command(frame_->choice_port, wxEVT_CHOICE);
    send_command(frame_->button_1, wxEVT_BUTTON);
  });
  EXPECT_TRUE(in_order(log, {"Establishing a new network...", "Found node 3!", "Found node 7!",
                             "Initializing CAN bus...", "Success!", "Selected node = 3"}));
}

TEST_F(WindowTest, RescanThatMissesTheSelectedNodeEndsQuietly) {
  use_bus("sim:3,7");
  start();
  // Node 3 goes silent only after start-up has selected it, so the rescan finds a list without the
  // current node.
  sim_node(3).set_powered(false);
  const auto log = logged([&] { send_command(frame_->button_1, wxEVT_BUTTON); });
  EXPECT_EQ(log, Strings{"Found node 7!"});
  EXPECT_EQ(choice_entries(frame_->choice_id), Strings{"7"});
  // Entry 3 is gone and no other takes its place: the list shows no selection, while the text
  // field and getID() keep 3.
  EXPECT_EQ(frame_->choice_id->GetSelection(), wxNOT_FOUND);
  EXPECT_EQ(frame_->text_id->GetValue(), "3");
  EXPECT_EQ(frame_->getID(), 3);
}

TEST_F(WindowTest, ChoosingANodeRegistersItAndReadsItsMode) {
  use_bus("sim:3,7");
  start();
  // These values are set before the choice event because the handler reads them from the node
  // while it registers it.
  sim_node(7).set_value("TargetVelocity", std::int64_t{-900});
  sim_node(7).set_value("SetModeOfOperation", std::int64_t{3});
  auto log = logged([&] {
    // SetSelection() raises no event in wxWidgets, so the choice event is sent by hand. Index 1 is
    // node 7 in the list "3", "7".
    frame_->choice_id->SetSelection(1);
    send_command(frame_->choice_id, wxEVT_CHOICE);
  });
  EXPECT_TRUE(in_order(log, {"Removing Vantle...", "Adding Vantle...", "Selected node = 7",
                             "Adding new node: 7", "updating mode...", "Reading PDOs..."}));
  EXPECT_EQ(MyApp::getVantles(), std::vector<int>{7});
  EXPECT_EQ(frame_->text_id->GetValue(), "7");
  EXPECT_EQ(frame_->choice_test->GetStringSelection(), "Vel (RPM)");
  // The node holds -900 and the field shows -1, so the field carries a converted value and not the
  // raw object.
  EXPECT_EQ(frame_->text_testvalue->GetValue(), "-1");

  // The same node again: registered anew, node object reused.
  log = logged([&] { send_command(frame_->choice_id, wxEVT_CHOICE); });
  EXPECT_TRUE(in_order(log, {"Removing Vantle...", "Adding Vantle...", "Selected node = 7"}));
  EXPECT_FALSE(contains(log, "Adding new node: 7"));

  // Back to 3 in torque mode: 500 per mille of 100 mNm is 961 mNm at the output.
  sim_node(3).set_value("TargetTorque", std::int64_t{500});
  sim_node(3).set_value("RatedTorque", std::uint64_t{100});
  sim_node(3).set_value("SetModeOfOperation", std::int64_t{4});
  log = logged([&] {
    frame_->choice_id->SetSelection(0);
    send_command(frame_->choice_id, wxEVT_CHOICE);
  });
  // The selector still turns to torque below, so a missing "updating mode..." line does not mean
  // that the mode went unread.
  EXPECT_FALSE(contains(log, "updating mode..."));
  EXPECT_FALSE(contains(log, "Adding new node: 3"));
  EXPECT_EQ(frame_->choice_test->GetStringSelection(), "Trq (mNm)");
  // 500 / 1000 * 100 mNm gives 50 mNm, and 961 / 50 is a factor of about 19.2 up to the output.
  EXPECT_EQ(frame_->text_testvalue->GetValue(), "961");

  // A mode the selector does not show leaves it alone.
  sim_node(7).set_value("SetModeOfOperation", std::int64_t{12});
  frame_->choice_id->SetSelection(1);
  send_command(frame_->choice_id, wxEVT_CHOICE);
  // Node 7 is now chosen, yet both fields still show what node 3 left in them.
  EXPECT_EQ(frame_->choice_test->GetStringSelection(), "Trq (mNm)");
  EXPECT_EQ(frame_->text_testvalue->GetValue(), "961");
}

TEST_F(WindowTest, NodeFailureInAHandlerGoesToStandardErrorAndTheWindowStays) {
  use_bus("sim:3,7");
  start();
  // Power is cut after the scan, so node 7 is still listed and can be chosen but no longer
  // answers.
  sim_node(7).set_powered(false);
  ::testing::internal::CaptureStderr();
  const auto log = logged([&] {
    frame_->choice_id->SetSelection(1);
    send_command(frame_->choice_id, wxEVT_CHOICE);
  });
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("No SDO response"), std::string::npos) << err;
  // What ran before the failure stays done.
  EXPECT_EQ(frame_->getID(), 7);
  EXPECT_EQ(frame_->text_id->GetValue(), "7");
  EXPECT_EQ(MyApp::getVantles(), std::vector<int>{7});
  EXPECT_TRUE(frame_->IsShown());
}

/// Runs the test in a fresh folder as the working directory, holding a copy
/// of vantle4.eds when `with_eds`, and never the pictures.
class ElsewhereTest : public WindowTest {
 protected:
  // Call this before start(), which looks for the EDS file and the pictures relative to the
  // working directory. The old directory is saved first, for the copy and for TearDown().
  void enter(bool with_eds) {
    namespace fs = std::filesystem;
    home_ = fs::current_path();
    // The process id keeps test processes that run side by side out of each other's folder.
    dir_ = fs::temp_directory_path() /
           ("vantle_window_elsewhere_" + std::to_string(vantle::test::process_id()));
    // Leftovers must go, because copy_file() fails when the target already exists.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    if (with_eds)
      fs::copy_file(home_ / "vantle4.eds", dir_ / "vantle4.eds");
    fs::current_path(dir_);
  }
  void TearDown() override {
    WindowTest::TearDown();
    // An empty home_ means enter() was never called. Otherwise the process leaves the folder
    // before deleting it, as Windows does not remove a current directory. Running this twice does
    // no harm: remove_all() accepts a folder that is already gone.
    if (!home_.empty()) {
      std::filesystem::current_path(home_);
      std::filesystem::remove_all(dir_);
    }
    // The application object outlives each test, so an option such as quit_after_start would
    // otherwise carry over into the next one.
    app().options = app::Options{};
  }
  std::filesystem::path home_;
  std::filesystem::path dir_;
};

TEST_F(ElsewhereTest, AMissingEdsIsNamedWithItsFolderNotAsAMissingBus) {
  enter(false);
  use_bus("sim:3");
  const std::string reason =
      "Cannot read EDS file vantle4.eds in " + dir_.string() + ": No such file or directory";
  Strings log;
  // The dialog adds a hint about the right folder to the reason, while the log is checked for the
  // reason alone.
  wxTEST_DIALOG(
      log = start(),
      ExpectMessage(reason + "\n\nStart the utility in the folder that holds vantle4.eds and "
                             "images/."));
  EXPECT_TRUE(contains(log, reason));
  EXPECT_FALSE(contains(log, "No CAN driver found!"));
  EXPECT_TRUE(frame_->IsShown()) << "the window stays for the user";
}

TEST_F(ElsewhereTest, WithoutItsPicturesTheMonitorSwitchIsAWordAndWorks) {
  enter(true);
  use_bus("sim:3");
  const auto log = start();
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(log[0].starts_with("Cannot read image files images/CorvaneLogoScaled-NoBG.png"));
  // A picture the user can see and press: drawn, not empty.
  auto drawn = [this] {
    // Counts the dark pixels of the button's picture, leaving out the outermost rows and columns
    // so that a one-pixel border does not pass for a word.
    const wxImage image = frame_->Plus->GetBitmapLabel().ConvertToImage();
    int dark = 0;
    for (int y = 1; y + 1 < image.GetHeight(); ++y)
      for (int x = 1; x + 1 < image.GetWidth(); ++x)
        dark += image.GetRed(x, y) < 128;
    return dark;
  };
  ASSERT_TRUE(frame_->Plus->GetBitmapLabel().IsOk());
  EXPECT_EQ(frame_->Plus->GetBitmapLabel().GetSize(), wxSize(60, 60));
  const int off_marks = drawn();
  EXPECT_GT(off_marks, 0);
  send_command(frame_->Plus, wxEVT_BUTTON);
  EXPECT_TRUE(frame_->ADC_ON);
  EXPECT_GT(drawn(), 0);
  // Different counts prove different pictures.
  EXPECT_NE(drawn(), off_marks) << "on and off show different words";
  send_command(frame_->Plus, wxEVT_BUTTON);
  EXPECT_FALSE(frame_->ADC_ON);
}

TEST_F(ElsewhereTest, QuitAfterStartPrintsTheFailureInsteadOfWaitingOnADialog) {
  struct Case {
    const char* what;
    bool with_eds;
    std::string bus;
    // kNoBus has a space and a line break after "found!", but a single space is expected here: the
    // message is folded into one line for standard error.
    std::string reason;
  } cases[] = {
      {"no bus", true, "", "No CAN bus found! Check connection and try again"},
      {"no node", true, "sim:",
       "No Vantles Found! Debug: Power Connection CAN Connection Verify Connection and Retry"},
      {"no EDS", false, "sim:3", "Cannot read EDS file vantle4.eds in "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    enter(c.with_eds);
    use_bus(c.bus);
    // Set anew in each pass, because TearDown() at the end of the pass resets the options.
    app().options.quit_after_start = true;
    ::testing::internal::CaptureStderr();
    start();  // any dialog would fail the test
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(exit_status_, 1);
    // One line of ours (the toolkit's debug lines about a second start-up
    // in one test process aside).
    Strings ours;
    for (const auto& line : lines_of(err)) {
      if (line.starts_with("vantle-utility:"))
        ours.push_back(line);
    }
    ASSERT_EQ(ours.size(), 1u) << err;
    // A prefix is enough, since the EDS reason goes on with the folder, which differs from run to
    // run.
    EXPECT_TRUE(ours[0].starts_with("vantle-utility: start-up failed: " + c.reason)) << ours[0];
    // A close event still waiting in the queue would run here and could replace the recorded
    // status.
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(exit_status_, 1) << "no close after a failed start";
    // Each case gets a fresh window and simulated world. The SetUp() after it pairs with the
    // TearDown() that the framework itself calls after the last case.
    TearDown();
    SetUp();
  }
}

}  // namespace
}  // namespace vantle::test
