// The live monitor's display refreshes, driven by the simulated node's TPDOs
// on SYNC and run on the GUI thread.
#include "window_fixture.hpp"

namespace vantle::test {
namespace {

using Strings = std::vector<std::string>;

class MonitorTest : public WindowTest {
 protected:
  /// Lets `frames` SYNC periods pass and runs the refreshes they posted.
  Strings run_sync(int periods) {
    return logged([&] {
      clock_->advance(seconds(0.01) * periods);
      wxTheApp->ProcessPendingEvents();
    });
  }
};

TEST_F(MonitorTest, TemperatureAndVoltageLabelsWithTheirColours) {
  use_bus("sim:3");
  start();
  auto& sim = sim_node(3);
  fire(frame_->Plus, wxEVT_BUTTON);
  struct Case {
    std::int64_t temperature;
    std::uint64_t voltage;
    const char* temp_text;
    wxColour temp_colour;
    const char* volt_text;
    wxColour volt_colour;
  } cases[] = {
      {95, 549, "95C", wxColour(245, 16, 0), "54.9V", wxColour(255, 132, 0)},
      {89, 550, "89C", wxColour(255, 132, 0), "55.0V", wxColour(245, 16, 0)},
      {49, 499, "49C", wxColour(0, 0, 0), "49.9V", wxColour(0, 0, 0)},
      {-1, 240, "-1C", wxColour(115, 155, 208), "24.0V", wxColour(0, 0, 0)},
  };
  for (const auto& c : cases) {
    sim.set_value("Amplifier.Temperature", c.temperature);
    sim.set_value("Amplifier.BusVoltage", c.voltage);
    const auto log = run_sync(10);  // TPDO 3 comes with every 10th SYNC
    EXPECT_TRUE(log.empty()) << log.front();
    EXPECT_EQ(frame_->PTemp->GetLabel(), c.temp_text);
    EXPECT_EQ(frame_->PTemp->GetForegroundColour(), c.temp_colour) << c.temp_text;
    EXPECT_EQ(frame_->VBus->GetLabel(), c.volt_text);
    EXPECT_EQ(frame_->VBus->GetForegroundColour(), c.volt_colour) << c.volt_text;
  }
  EXPECT_EQ(frame_->MTemp->GetLabel(), "N/A");
}

TEST_F(MonitorTest, OverheatingStopsTheTestOnEveryFrame) {
  use_bus("sim:3");
  start();
  auto& sim = sim_node(3);
  fire(frame_->Plus, wxEVT_BUTTON);
  sim.set_value("SetModeOfOperation", std::int64_t{3});
  frame_->lastMode = 2;
  sim.set_value("Amplifier.Temperature", std::int64_t{25});
  run_sync(10);
  sim.set_value("Amplifier.Temperature", std::int64_t{251});
  auto log = run_sync(20);
  // The label's text is logged once, as it turns to N/A.
  EXPECT_EQ(log, (Strings{"25C", "Vantle Overheating - Stopping test...",
                          "Vantle Overheating - Stopping test..."}));
  EXPECT_EQ(frame_->PTemp->GetLabel(), "N/A");
  EXPECT_EQ(frame_->lastMode, 0);
  EXPECT_EQ(to_int64(sim.value("SetModeOfOperation")), 0);
  sim.set_value("Amplifier.Temperature", std::int64_t{100});
  log = run_sync(10);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(frame_->PTemp->GetLabel(), "100C");
}

TEST_F(MonitorTest, SpeedLabelEveryTenthPositionFrameAndOffBlanksAll) {
  use_bus("sim:3");
  start();
  auto& sim = sim_node(3);
  fire(frame_->Plus, wxEVT_BUTTON);
  // 1.5 RPM at the output: r / 10 = 0.15, stored a little below, rounds to
  // 0.1, so the label shows 1.
  const double counts_per_s = 1.5 * 4096 / 60 * 19.224852071005916;
  for (int i = 0; i < 10; ++i) {
    // TPDO 4 goes out after a SYNC only when a mapped value changed.
    sim.set_value("PositionFeedback", std::int64_t{1000 * (i + 1)});
    sim.set_value("VelocityFeedback", static_cast<std::int64_t>(counts_per_s));
    run_sync(1);
  }
  EXPECT_EQ(frame_->Vrpm->GetLabel(), "1");
  EXPECT_NE(frame_->lastPosRad, 0.0);
  const auto log = logged([&] { fire(frame_->Plus, wxEVT_BUTTON); });
  EXPECT_EQ(log, Strings{"Turning off ADC Monitor"});
  for (auto* label : {frame_->VBus, frame_->PTemp, frame_->MTemp, frame_->Vrpm}) {
    EXPECT_EQ(label->GetLabel(), "N/A");
    EXPECT_EQ(label->GetForegroundColour(), wxColour(0, 0, 0));
  }
}

TEST_F(MonitorTest, LostNodeRescansWithTheMonitorCycled) {
  use_bus("sim:3,7");
  start();
  fire(frame_->Plus, wxEVT_BUTTON);
  // A position frame whose values the selected node's PDO cannot give.
  frame_->node->tpdo()[4].clear();
  frame_->node->tpdo()[4].add_variable("StatusWord");
  frame_->node->tpdo()[4].enabled = true;
  const auto log = logged([&] {
    frame_->CallAfter([this] { frame_->getPosition(); });
    wxTheApp->ProcessPendingEvents();
  });
  EXPECT_TRUE(in_order(
      log, {"Lost connection with node 3", "Disconnecting...", "Turning off ADC Monitor",
            "Found node 3!", "Found node 7!", "Selected node = 3", "Turning on ADC Monitor"}));
  EXPECT_TRUE(frame_->ADC_ON);
}

}  // namespace
}  // namespace vantle::test
