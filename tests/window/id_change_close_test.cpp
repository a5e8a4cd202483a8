// The ID change, its refusals, the monitor switch around it, and closing.
#include "window_fixture.hpp"

namespace vantle::test {
namespace {

using Strings = std::vector<std::string>;

// Follows one ID change from the typed number to the node, the registered list and the selector,
// with the monitor switched off before it and on again after it.
TEST_F(WindowTest, IdChangeFromFiveToNineWithTheMonitorOn) {
  use_bus("sim:5,7");
  start();
  ASSERT_EQ(frame_->getID(), 5);
  auto log = logged([&] { send_command(frame_->Plus, wxEVT_BUTTON); });
  EXPECT_EQ(log, Strings{"Turning on ADC Monitor"});
  ASSERT_TRUE(frame_->ADC_ON);
  auto& sim = sim_node(5);
  // Drops the writes made while starting and switching the monitor on, so that the first write
  // recorded below belongs to the ID change.
  sim.clear_writes();

  log = logged([&] {
    // ChangeValue sets the text without sending a text event; the button press alone starts the
    // change.
    frame_->text_id->ChangeValue("9");
    send_command(frame_->button_2, wxEVT_BUTTON);
  });
  EXPECT_TRUE(in_order(log, {"Turning off ADC Monitor", "Removing Vantle...", "Adding Vantle...",
                             "Setting new node...", "Found node 7!", "Found node 9!",
                             "Removing Vantle...", "Adding Vantle...", "Selected node = 9",
                             "Adding new node: 9", "Turning on ADC Monitor"}))
      << "";
  const auto netcfg = sim.dictionary().at("NetCfg");
  // Stops the test here if nothing was written, as front() below needs at least one entry.
  ASSERT_FALSE(sim.writes().empty());
  // The new ID must be the very first thing written, as a single byte.
  EXPECT_EQ(sim.writes().front(),
            (sim::SimNode::Write{netcfg.index, netcfg.subindex, std::vector<std::uint8_t>{9}}));
  EXPECT_EQ(sim.node_id(), 9);
  EXPECT_EQ(frame_->getID(), 9);
  EXPECT_EQ(frame_->text_id->GetValue(), "9");
  // Only the selected node is registered, although the selector lists both nodes that the scan
  // found.
  EXPECT_EQ(MyApp::getVantles(), std::vector<int>{9});
  EXPECT_EQ(choice_entries(frame_->choice_id), (Strings{"7", "9"}));
  EXPECT_TRUE(frame_->ADC_ON);
}

TEST_F(WindowTest, IdChangeRefusals) {
  use_bus("sim:3,7");
  start();
  // The box goes back to the current ID after a refusal, except for " 7 ", an ID held by another
  // node, which stays as typed. The message also shows where the range is tested: 4294967299 is
  // 2^32 + 3, so narrowing it first would give 3 and the answer "ID already in use!".
  struct Case {
    const char* typed;
    const char* message;
    const char* box_after;
  } cases[] = {
      {"128", "Invalid CAN ID!", "3"},
      {"0", "Invalid CAN ID!", "3"},
      {"-4", "Invalid CAN ID!", "3"},
      {"abc", "Invalid CAN ID!", "3"},
      {"4.5", "Invalid CAN ID!", "3"},
      {"3", "ID already in use!", "3"},
      {" 7 ", "ID already in use!", " 7 "},
      // Beyond int: these wrap to 3 and 7 when narrowed.
      {"4294967299", "Invalid CAN ID!", "3"},
      {"-4294967289", "Invalid CAN ID!", "3"},
      {"4294967303", "Invalid CAN ID!", "3"},
      {"99999999999999999999", "Invalid CAN ID!", "3"},
  };
  for (const auto& c : cases) {
    // The monitor is on; a refusal leaves it off.
    if (!frame_->ADC_ON)
      send_command(frame_->Plus, wxEVT_BUTTON);
    Strings log;
    wxTEST_DIALOG(log = logged([&] {
                    frame_->text_id->ChangeValue(c.typed);
                    // Pressing Enter in the box starts the same change as the button used in the
                    // test above.
                    send_command(frame_->text_id, wxEVT_TEXT_ENTER);
                  }),
                  ExpectMessage(c.message));
    // The monitor line is the only one logged, so a refused ID causes no scan and no change of
    // node.
    EXPECT_EQ(log, Strings{"Turning off ADC Monitor"}) << c.typed;
    EXPECT_EQ(frame_->text_id->GetValue(), c.box_after) << c.typed;
    EXPECT_FALSE(frame_->ADC_ON) << c.typed;
    EXPECT_EQ(frame_->getID(), 3);
    EXPECT_EQ(MyApp::getVantles(), std::vector<int>{3});
  }
}

TEST_F(WindowTest, ClosingWithANodeWritesModeZeroAndUnregisters) {
  use_bus("sim:3,7");
  start();
  auto& sim = sim_node(3);
  // Puts the node in another mode first, so that the 0 read after closing must have been written
  // by the close.
  sim.set_value("SetModeOfOperation", std::int64_t{3});
  sim.clear_writes();
  const auto log = logged([&] { frame_->Close(); });
  EXPECT_EQ(log, (Strings{"Removing Vantle...", "Closing Frame..."}));
  EXPECT_EQ(to_int64(sim.value("SetModeOfOperation")), 0);
  EXPECT_EQ(exit_status_, 0);
  EXPECT_TRUE(MyApp::getVantles().empty());
  frame_ = nullptr;  // destroyed by closing
}

TEST_F(WindowTest, ClosingWhenTheNodeIsGoneStillCloses) {
  use_bus("sim:3");
  start();
  sim_node(3).set_powered(false);
  // Taken on the virtual clock, so the wait checked below costs no real time.
  const auto before = clock_->now();
  const auto log = logged([&] { frame_->Close(); });
  EXPECT_EQ(log, Strings{"Closing Frame..."});
  EXPECT_GE(clock_->now() - before, seconds(0.5));  // waited out the SDO timeout
  // With no answer from the node the removal is not logged, and the node stays in the registered
  // list.
  EXPECT_EQ(MyApp::getVantles(), std::vector<int>{3});
  EXPECT_EQ(exit_status_, 0);
  frame_ = nullptr;
}

TEST_F(WindowTest, ClosingBeforeAnyNodeWasSelected) {
  use_bus("");
  // The message comes up while the window starts, so the start itself has to run under the
  // expectation.
  wxTEST_DIALOG(start(), ExpectMessage("No CAN bus found! \nCheck connection and try again"));
  const auto log = logged([&] { frame_->Close(); });
  EXPECT_EQ(log, Strings{"Closing Frame..."});
  EXPECT_EQ(exit_status_, 0);
  frame_ = nullptr;
}

TEST_F(WindowTest, ChoosingAPortSwitchesTheMonitorOffAndReconnects) {
  use_bus("sim:3,7");
  start();
  send_command(frame_->Plus, wxEVT_BUTTON);
  ASSERT_TRUE(frame_->ADC_ON);
  // Sends the event without changing the selection: choosing the same port again also reconnects.
  // The monitor is not switched back on afterwards.
  const auto log = logged([&] { send_command(frame_->choice_port, wxEVT_CHOICE); });
  EXPECT_EQ(log, (Strings{"Turning off ADC Monitor", "Establishing a new network..."}));
  EXPECT_FALSE(frame_->ADC_ON);
  EXPECT_EQ(frame_->VBus->GetLabel(), "N/A");
  // The selector keeps its entries until the next scan.
  EXPECT_EQ(choice_entries(frame_->choice_id), (Strings{"3", "7"}));
}

TEST_F(WindowTest, LogoButtonSuspendsTheMonitorAroundTheSupportPage) {
  use_bus("sim:3,7");
  start();
  std::vector<std::string> opened;
  // Replaces the opening of a browser by a record of the address, and reports success.
  frame_->open_page = [&](const std::string& url) {
    opened.push_back(url);
    return true;
  };
  frame_->support_url = "https://support.example/vantle";
  send_command(frame_->Plus, wxEVT_BUTTON);
  auto log = logged([&] { send_command(frame_->bitmap_button_1, wxEVT_BUTTON); });
  EXPECT_EQ(log, (Strings{"Turning off ADC Monitor", "Opening support site...",
                          "Turning on ADC Monitor"}));
  EXPECT_EQ(opened, Strings{"https://support.example/vantle"});
  // Switches the monitor off again, so the second press must log neither of the monitor lines.
  send_command(frame_->Plus, wxEVT_BUTTON);
  log = logged([&] { send_command(frame_->bitmap_button_1, wxEVT_BUTTON); });
  EXPECT_EQ(log, Strings{"Opening support site..."});
  // Without an address the log says how to give one.
  frame_->support_url.clear();
  log = logged([&] { send_command(frame_->bitmap_button_1, wxEVT_BUTTON); });
  // Makes sure there is a first line before it is read below.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0].find("--support-url"), std::string::npos);
  // Still two: the press without an address opened nothing.
  EXPECT_EQ(opened.size(), 2u);
}

/// Records what reaches the toolkit's log at warning level or above, which
/// the window would show as a popup.
class LogRecorder : public wxLog {
 public:
  std::vector<std::string> messages;

 protected:
  // Takes the message without passing it on, so nothing is displayed while this target is active.
  void DoLogTextAtLevel(wxLogLevel level, const wxString& msg) override {
    // In wxWidgets a lower level is more serious, so this keeps errors and warnings and drops
    // plain messages.
    if (level <= wxLOG_Warning)
      messages.push_back(msg.utf8_string());
  }
};

// Leaves open_page as the window set it, unlike the test above, so the real attempt to open the
// page runs and has to fail quietly.
TEST_F(WindowTest, LogoButtonWithNoBrowserShowsNothing) {
  use_bus("sim:3");
  start();
  frame_->support_url = "https://support.example/vantle";
  // No program on the path can open the page.
  wxString path;
  // Remembers whether PATH was set at all, so that an unset variable is not put back as an empty
  // one.
  const bool had_path = wxGetEnv("PATH", &path);
  wxSetEnv("PATH", "/nonexistent");
  LogRecorder recorder;
  wxLog* previous = wxLog::SetActiveTarget(&recorder);
  const auto log = logged([&] { send_command(frame_->bitmap_button_1, wxEVT_BUTTON); });
  // The recorder lives on this function's stack, so the earlier target must be back before the
  // function returns.
  wxLog::SetActiveTarget(previous);
  if (had_path)
    wxSetEnv("PATH", path);
  else
    wxUnsetEnv("PATH");
  EXPECT_EQ(log, Strings{"Opening support site..."});
  EXPECT_EQ(recorder.messages, Strings{});
}

}  // namespace
}  // namespace vantle::test
