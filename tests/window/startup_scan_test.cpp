// Start-up, the node scan and choosing a node, on the real window.
#include <gmock/gmock.h>

#include "window_fixture.hpp"

namespace vantle::test {
namespace {

using Strings = std::vector<std::string>;

constexpr const char* kNoBus = "No CAN bus found! \nCheck connection and try again";
constexpr const char* kNoVantles =
    "No Vantles Found! \nDebug:\nPower Connection\nCAN Connection\n\nVerify Connection and Retry";

TEST_F(WindowTest, StartupWithNodesThreeAndSevenSelectsThree) {
  use_bus("sim:3,7");
  const auto log = start();
  EXPECT_EQ(Strings(log.begin(), log.begin() + 9),
            (Strings{"Establishing a new network...", "Booting...", "Found node 3!",
                     "Found node 7!", "Initializing CAN bus...", "Success!", "Selected node = 3",
                     "Adding new node: 3", "Reading PDOs..."}));
  EXPECT_EQ(log.back(), "Adding Vantle...");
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
  sim_bus({3, 7});
  sim_node(3).set_reply_delay(seconds(0.05));
  const auto log = start();
  EXPECT_TRUE(in_order(log, {"Found node 7!", "Found node 3!", "Selected node = 3"}));
  EXPECT_EQ(choice_entries(frame_->choice_id), (Strings{"7", "3"}));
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
  wxTEST_DIALOG(log = logged([&] { fire(frame_->button_1, wxEVT_BUTTON); }),
                ExpectMessage(kNoVantles));
  EXPECT_EQ(log, (Strings{"Initializing CAN bus...", "No Vantles Found"}));
}

TEST_F(WindowTest, StartupWithoutABusKeepsTheWindowUsable) {
  use_bus("");  // can0 through SocketCAN, which this machine lacks
  Strings log;
  wxTEST_DIALOG(log = start(), ExpectMessage(kNoBus));
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0], "Establishing a new network...");
  // The transport's own text, which names the interface: no such device, or
  // here no SocketCAN at all.
  EXPECT_THAT(log[1], ::testing::StartsWith("cannot open SocketCAN interface can0: "));
  EXPECT_EQ(log[2], "No CAN driver found!");
  EXPECT_EQ(log[3], "No Vantles active");
  EXPECT_EQ(choice_entries(frame_->choice_id), Strings{""});
  EXPECT_EQ(frame_->text_id->GetValue(), "");
  EXPECT_TRUE(frame_->IsShown());
  // A scan now fails on the unconnected network with the same dialog.
  wxTEST_DIALOG(log = logged([&] { fire(frame_->button_1, wxEVT_BUTTON); }), ExpectMessage(kNoBus));
  EXPECT_EQ(log, Strings{"No CAN driver found!"});
  // Choosing a port on the simulated bus brings the window to life.
  use_bus("sim:3,7");
  log = logged([&] {
    frame_->choice_port->SetSelection(0);
    fire(frame_->choice_port, wxEVT_CHOICE);
    fire(frame_->button_1, wxEVT_BUTTON);
  });
  EXPECT_TRUE(in_order(log, {"Establishing a new network...", "Found node 3!", "Found node 7!",
                             "Initializing CAN bus...", "Success!", "Selected node = 3"}));
}

TEST_F(WindowTest, RescanThatMissesTheSelectedNodeEndsQuietly) {
  use_bus("sim:3,7");
  start();
  sim_node(3).set_powered(false);
  const auto log = logged([&] { fire(frame_->button_1, wxEVT_BUTTON); });
  EXPECT_EQ(log, Strings{"Found node 7!"});
  EXPECT_EQ(choice_entries(frame_->choice_id), Strings{"7"});
  EXPECT_EQ(frame_->choice_id->GetSelection(), wxNOT_FOUND);
  EXPECT_EQ(frame_->text_id->GetValue(), "3");
  EXPECT_EQ(frame_->getID(), 3);
}

TEST_F(WindowTest, ChoosingANodeRegistersItAndReadsItsMode) {
  use_bus("sim:3,7");
  start();
  sim_node(7).set_value("TargetVelocity", std::int64_t{-900});
  sim_node(7).set_value("SetModeOfOperation", std::int64_t{3});
  auto log = logged([&] {
    frame_->choice_id->SetSelection(1);
    fire(frame_->choice_id, wxEVT_CHOICE);
  });
  EXPECT_TRUE(in_order(log, {"Removing Vantle...", "Adding Vantle...", "Selected node = 7",
                             "Adding new node: 7", "updating mode...", "Reading PDOs..."}));
  EXPECT_EQ(MyApp::getVantles(), std::vector<int>{7});
  EXPECT_EQ(frame_->text_id->GetValue(), "7");
  EXPECT_EQ(frame_->choice_test->GetStringSelection(), "Vel (RPM)");
  EXPECT_EQ(frame_->text_testvalue->GetValue(), "-1");

  // The same node again: registered anew, node object reused.
  log = logged([&] { fire(frame_->choice_id, wxEVT_CHOICE); });
  EXPECT_TRUE(in_order(log, {"Removing Vantle...", "Adding Vantle...", "Selected node = 7"}));
  EXPECT_FALSE(contains(log, "Adding new node: 7"));

  // Back to 3 in torque mode: 500 per mille of 100 mNm is 961 mNm at the output.
  sim_node(3).set_value("TargetTorque", std::int64_t{500});
  sim_node(3).set_value("RatedTorque", std::uint64_t{100});
  sim_node(3).set_value("SetModeOfOperation", std::int64_t{4});
  log = logged([&] {
    frame_->choice_id->SetSelection(0);
    fire(frame_->choice_id, wxEVT_CHOICE);
  });
  EXPECT_FALSE(contains(log, "updating mode..."));
  EXPECT_FALSE(contains(log, "Adding new node: 3"));
  EXPECT_EQ(frame_->choice_test->GetStringSelection(), "Trq (mNm)");
  EXPECT_EQ(frame_->text_testvalue->GetValue(), "961");

  // A mode the selector does not show leaves it alone.
  sim_node(7).set_value("SetModeOfOperation", std::int64_t{12});
  frame_->choice_id->SetSelection(1);
  fire(frame_->choice_id, wxEVT_CHOICE);
  EXPECT_EQ(frame_->choice_test->GetStringSelection(), "Trq (mNm)");
  EXPECT_EQ(frame_->text_testvalue->GetValue(), "961");
}

TEST_F(WindowTest, NodeFailureInAHandlerGoesToStandardErrorAndTheWindowStays) {
  use_bus("sim:3,7");
  start();
  sim_node(7).set_powered(false);
  ::testing::internal::CaptureStderr();
  const auto log = logged([&] {
    frame_->choice_id->SetSelection(1);
    fire(frame_->choice_id, wxEVT_CHOICE);
  });
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("No SDO response"), std::string::npos) << err;
  // What ran before the failure stays done.
  EXPECT_EQ(frame_->getID(), 7);
  EXPECT_EQ(frame_->text_id->GetValue(), "7");
  EXPECT_EQ(MyApp::getVantles(), std::vector<int>{7});
  EXPECT_TRUE(frame_->IsShown());
}

}  // namespace
}  // namespace vantle::test
