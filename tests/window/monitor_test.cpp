// The live monitor's display refreshes, driven by the simulated node's TPDOs
// on SYNC and run on the GUI thread.
#include "operations/monitor.hpp"

#include <wx/evtloop.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <numbers>
#include <optional>
#include <thread>

#include "canopen/cia301.hpp"
#include "support/port_bus.hpp"
#include "support/virtual_bus_fixture.hpp"
#include "window_fixture.hpp"

namespace vantle::test {
namespace {

using Strings = std::vector<std::string>;

class MonitorTest : public WindowTest {
 protected:
  /// Lets `frames` SYNC periods pass and runs the refreshes they posted.
  // What the four monitor labels show while the monitor is off.
  void expect_monitor_off_labels() {
    for (auto* label : {frame_->VBus, frame_->PTemp, frame_->MTemp, frame_->Vrpm}) {
      EXPECT_EQ(label->GetLabel(), "N/A") << label->GetName();
      EXPECT_EQ(label->GetForegroundColour(), wxColour(0, 0, 0)) << label->GetName();
    }
  }

  // SYNC periods with a window that keeps up: the refreshes each period
  // posts run before the next one.
  Strings run_sync(int periods) {
    return logged([&] {
      for (int i = 0; i < periods; ++i) {
        clock_->advance(seconds(0.01));
        drain_wire();
        wxTheApp->ProcessPendingEvents();
      }
    });
  }

  // Lets the frames on the wire arrive: a SYNC's TPDOs follow it by a few
  // hundred microseconds.
  void drain_wire() {
    while (const auto due = can::VirtualBus::next_due())
      clock_->advance(std::max(Duration::zero(), *due - clock_->now()));
  }

  std::string status() const { return frame_->frame_statusbar->GetStatusText(1).utf8_string(); }

  /// Node 3 with the monitor on and its labels filled: 24.3 V, 25 C, and
  /// the standing motor's speed.
  void monitor_node_3_with_labels() {
    use_bus("sim:3");
    start();
    sim_drive(3).force_bus_voltage(243);
    sim_drive(3).force_temperature(25);
    send_command(frame_->Plus, wxEVT_BUTTON);
    run_sync(20);
    expect_filled_labels();
  }

  void expect_filled_labels() {
    EXPECT_EQ(frame_->VBus->GetLabel(), "24.3V");
    EXPECT_EQ(frame_->PTemp->GetLabel(), "25C");
    EXPECT_EQ(frame_->Vrpm->GetLabel(), "0");
    EXPECT_EQ(status(), "Ready");
  }

  void send_nmt(std::uint8_t command, int id) {
    const std::array<std::uint8_t, 2> data{command, static_cast<std::uint8_t>(id)};
    frame_->network->send_message(canopen::cia301::kNmtId, data);
  }
};

// The SYNC periods in the monitor's silence limit.
constexpr int kSilence = 100;
const std::string kNoData3 = operations::no_data_text(3);
const std::string kDataAgain3 = operations::data_again_text(3);

TEST_F(MonitorTest, ASilentNodeIsReportedOnceAndItsReturnOnce) {
  const struct {
    const char* name;
    std::function<void()> silence, speak;
  } cases[] = {
      {"NMT stop, then start", [this] { send_nmt(canopen::cia301::kNmtStop, 3); },
       [this] { send_nmt(canopen::cia301::kNmtStart, 3); }},
      {"the node ignores the bus, then answers again", [this] { sim_node(3).set_silent(true); },
       [this] { sim_node(3).set_silent(false); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    monitor_node_3_with_labels();
    c.silence();
    // The last TPDO 3 came at most a tenth of a second before.
    auto log = run_sync(kSilence - 20);
    EXPECT_TRUE(log.empty()) << log.front();
    EXPECT_EQ(frame_->VBus->GetLabel(), "24.3V");
    log = run_sync(30);
    EXPECT_EQ(log, Strings{kNoData3});
    EXPECT_EQ(status(), kNoData3);
    expect_monitor_off_labels();
    EXPECT_TRUE(frame_->ADC_ON);
    // A longer silence is the same silence.
    log = run_sync(3 * kSilence);
    EXPECT_TRUE(log.empty()) << log.front();
    EXPECT_EQ(status(), kNoData3);
    expect_monitor_off_labels();

    c.speak();
    log = run_sync(20);
    EXPECT_EQ(log, Strings{kDataAgain3});
    expect_filled_labels();
    EXPECT_EQ(frame_->VBus->GetForegroundColour(), wxColour(0, 0, 0));
    log = run_sync(2 * kSilence);
    EXPECT_TRUE(log.empty()) << log.front();
    TearDown();
    SetUp();
  }
}

TEST_F(MonitorTest, AMonitorSwitchedOffReportsNoSilenceAndStartsAfreshWhenOn) {
  const struct {
    const char* name;
    int periods_before_off;
    bool run_postings;  // false: the window is busy while the limit passes
    Strings before_off;
  } cases[] = {
      {"off within the limit", kSilence / 2, true, {}},
      {"off while the report waits", kSilence + 20, false, {}},
      {"off after the report", kSilence + 20, true, {kNoData3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    monitor_node_3_with_labels();
    sim_node(3).set_silent(true);
    Strings log;
    if (c.run_postings) {
      log = run_sync(c.periods_before_off);
    } else {
      clock_->advance(seconds(c.periods_before_off * 0.01));
    }
    EXPECT_EQ(log, c.before_off);
    log = logged([&] {
      send_command(frame_->Plus, wxEVT_BUTTON);
      wxTheApp->ProcessPendingEvents();
    });
    EXPECT_EQ(log, Strings{"Turning off ADC Monitor"});
    EXPECT_EQ(status(), "Ready");
    log = run_sync(3 * kSilence);
    EXPECT_TRUE(log.empty()) << log.front();
    // On again with the node still silent: its first second is no silence.
    send_command(frame_->Plus, wxEVT_BUTTON);
    log = run_sync(kSilence - 1);
    EXPECT_TRUE(log.empty()) << log.front();
    log = run_sync(2);
    EXPECT_EQ(log, Strings{kNoData3});
    TearDown();
    SetUp();
  }
}

TEST_F(MonitorTest, ALostConnectionIsReportedOnceWithItsOwnText) {
  monitor_node_3_with_labels();
  struct ChannelUp {
    ~ChannelUp() { can::VirtualBus::set_channel_down(test::bus_of_port("can0"), false); }
  } up;
  can::VirtualBus::set_channel_down(test::bus_of_port("can0"), true);
  auto log = run_sync(kSilence + 10);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], kNoData3);
  // The transport's own words, naming the channel.
  EXPECT_NE(log[1].find(test::bus_of_port("can0")), std::string::npos) << log[1];
  EXPECT_EQ(status(), log[1]);
  expect_monitor_off_labels();
  const auto again = run_sync(3 * kSilence);
  EXPECT_TRUE(again.empty()) << again.front();
  can::VirtualBus::set_channel_down(test::bus_of_port("can0"), false);
  log = run_sync(20);
  EXPECT_EQ(log, Strings{kDataAgain3});
  expect_filled_labels();
}

TEST_F(MonitorTest, FramesOfANodeSelectedBeforeDoNotHideTheSilenceOfTheSelectedOne) {
  use_bus("sim:3,7");
  start();
  // Node 7's set-up leaves its handlers registered; node 3 is selected again.
  for (int entry : {1, 0}) {
    frame_->choice_id->SetSelection(entry);
    logged([&] { send_command(frame_->choice_id, wxEVT_CHOICE); });
  }
  ASSERT_EQ(frame_->getID(), 3);
  sim_drive(3).force_bus_voltage(243);
  sim_drive(7).force_bus_voltage(480);
  send_command(frame_->Plus, wxEVT_BUTTON);
  run_sync(20);
  ASSERT_EQ(frame_->VBus->GetLabel(), "24.3V");
  FrameTap tap(test::bus_of_port("can0"));
  sim_node(3).set_silent(true);
  auto log = run_sync(kSilence + 10);
  EXPECT_EQ(log, Strings{kNoData3});
  log = run_sync(kSilence);
  EXPECT_TRUE(log.empty()) << log.front();
  // Node 7 went on sending TPDO 3, and the labels stay blank.
  EXPECT_GE(tap.with_id(0x387).size(), 15u);
  expect_monitor_off_labels();
  EXPECT_EQ(status(), kNoData3);
}

TEST_F(MonitorTest, TemperatureAndVoltageLabelsWithTheirColours) {
  use_bus("sim:3");
  start();
  auto& drive = sim_drive(3);
  send_command(frame_->Plus, wxEVT_BUTTON);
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
    drive.force_temperature(c.temperature);
    drive.force_bus_voltage(c.voltage);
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
  send_command(frame_->Plus, wxEVT_BUTTON);
  sim.set_value("SetModeOfOperation", std::int64_t{3});
  frame_->lastMode = 2;
  sim_drive(3).force_temperature(25);
  run_sync(10);
  sim_drive(3).force_temperature(251);
  auto log = run_sync(20);
  // The label's text is logged once, as it turns to N/A.
  EXPECT_EQ(log, (Strings{"25C", "Vantle Overheating - Stopping test...",
                          "Vantle Overheating - Stopping test..."}));
  EXPECT_EQ(frame_->PTemp->GetLabel(), "N/A");
  EXPECT_EQ(frame_->lastMode, 0);
  EXPECT_EQ(to_int64(sim.value("SetModeOfOperation")), 0);
  sim_drive(3).force_temperature(100);
  log = run_sync(10);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(frame_->PTemp->GetLabel(), "100C");
}

TEST_F(MonitorTest, RefreshesWaitingOnASilentNodeDoNotPileUp) {
  use_bus("sim:3");
  start();
  auto& sim = sim_node(3);
  send_command(frame_->Plus, wxEVT_BUTTON);
  frame_->lastMode = 2;
  sim_drive(3).force_temperature(101);
  // The node's PDOs keep coming, but the overheating stop's write goes
  // unanswered: each stop waits out the SDO timeout.
  sim.ignore_object(static_cast<std::uint16_t>(sim.dictionary().at("SetModeOfOperation").index));
  // One second of frames while the window is busy elsewhere.
  for (int i = 0; i < 100; ++i) {
    sim.set_value("PositionFeedback", std::int64_t{100 * (i + 1)});
    clock_->advance(seconds(0.01));
  }
  frame_->network->sync().stop();
  drain_wire();  // frames in flight arrive
  const auto before = clock_->now();
  wxTheApp->ProcessPendingEvents();
  // One stop that waits out the timeout, and one dial refresh, not one of
  // each per frame.
  EXPECT_EQ(clock_->now() - before, seconds(canopen::sdo_timeout()));
  EXPECT_EQ(frame_->PTemp->GetLabel(), "101C");
  EXPECT_NE(frame_->lastPosRad, 0.0);
}

TEST_F(MonitorTest, SpeedLabelEveryTenthPositionFrameAndOffBlanksAll) {
  use_bus("sim:3");
  start();
  send_command(frame_->Plus, wxEVT_BUTTON);
  // 1.5 RPM at the output: r / 10 = 0.15, stored a little below, rounds to
  // 0.1, so the label shows 1.
  const double counts_per_s = 1.5 * 4096 / 60 * 19.224852071005916;
  for (int word : {128, 6, 15})
    frame_->node->write("ControlWord", std::int64_t{word});
  frame_->node->write("SetModeOfOperation", std::int64_t{3});
  frame_->node->write("TargetVelocity", static_cast<std::int64_t>(counts_per_s));
  for (int i = 0; i < 10; ++i) {
    // TPDO 4 goes out after a SYNC only when a mapped value changed: the
    // turning rotor changes it every time.
    run_sync(1);
  }
  EXPECT_EQ(frame_->Vrpm->GetLabel(), "1");
  EXPECT_NE(frame_->lastPosRad, 0.0);
  const auto log = logged([&] { send_command(frame_->Plus, wxEVT_BUTTON); });
  EXPECT_EQ(log, Strings{"Turning off ADC Monitor"});
  expect_monitor_off_labels();
}

TEST_F(MonitorTest, AStoppedMotorShowsZeroWithinAFifthOfASecondOfItsLastFrame) {
  // TPDO 4 goes out only when its values change: once the motor stands, no
  // frame comes to bring the tenth-frame rule round. Each case starts the
  // stop at another point of that count.
  for (int count : {0, 4, 8}) {
    SCOPED_TRACE(count);
    use_bus("sim:3");
    start();
    send_command(frame_->Plus, wxEVT_BUTTON);
    for (int word : {128, 6, 15})
      frame_->node->write("ControlWord", std::int64_t{word});
    frame_->node->write("SetModeOfOperation", std::int64_t{3});
    const double rpm100 = 100.0 * 4096 / 60 * 19.224852071005916;
    frame_->node->write("TargetVelocity", static_cast<std::int64_t>(rpm100));
    run_sync(200);
    ASSERT_EQ(frame_->Vrpm->GetLabel(), "100");

    FrameTap tap(test::bus_of_port("can0"));
    frame_->y = count;
    frame_->node->write("TargetVelocity", std::int64_t{0});
    std::optional<TimePoint> zero_at;
    for (int i = 0; i < 300; ++i) {
      run_sync(1);
      if (!zero_at && frame_->Vrpm->GetLabel() == "0")
        zero_at = clock_->now();
      if (zero_at && clock_->now() - *zero_at > seconds(0.5))
        break;
    }
    const auto frames = tap.with_id(0x483);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(to_int64(sim_node(3).value("VelocityFeedback")), 0);
    ASSERT_TRUE(zero_at.has_value()) << "the label still shows " << frame_->Vrpm->GetLabel();
    EXPECT_LE(*zero_at - frames.back().at, seconds(0.2));
    EXPECT_EQ(frame_->Vrpm->GetForegroundColour(), wxColour(0, 0, 0));
    TearDown();
    SetUp();
  }
}

TEST_F(MonitorTest, TheLabelOfAMonitorSwitchedOffStaysBlankWhenTheFramesStop) {
  use_bus("sim:3");
  start();
  send_command(frame_->Plus, wxEVT_BUTTON);
  sim_node(3).set_value("PositionFeedback", std::int64_t{5000});
  run_sync(3);  // frames that the label has not shown yet
  ASSERT_NE(frame_->y, 0);
  send_command(frame_->Plus, wxEVT_BUTTON);
  clock_->advance(seconds(0.5));
  wxTheApp->ProcessPendingEvents();
  expect_monitor_off_labels();
}

TEST_F(MonitorTest, LostNodeRescansWithTheMonitorCycled) {
  use_bus("sim:3,7");
  start();
  send_command(frame_->Plus, wxEVT_BUTTON);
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

TEST_F(MonitorTest, LabelsAreBlackFromStartUp) {
  use_bus("sim:3");
  start();
  ASSERT_FALSE(frame_->ADC_ON);
  expect_monitor_off_labels();
}

TEST_F(MonitorTest, SetUpAfterAFailedReadWritesOnlyTheTypesItReadOrSet) {
  use_bus("sim:3,7");
  start();
  // Node 7's TPDO 1 claims nine mapped objects but holds eight: its first
  // set-up fails to read there, before TPDOs 2 to 4 and the RPDOs.
  auto& sim = sim_node(7);
  sim.set_value(sim.dictionary().find(0x1A00, 0)->full_name, std::uint64_t{9});
  sim.clear_writes();
  frame_->choice_id->SetSelection(1);
  const auto log = logged([&] { send_command(frame_->choice_id, wxEVT_CHOICE); });
  EXPECT_TRUE(in_order(log, {"Selected node = 7", "Reading PDOs...", "Writing TPDO's..."}));
  EXPECT_FALSE(contains(log, "Failed to set up TPDO's. Disabling monitor..."));
  std::vector<std::uint16_t> typed;  // communication objects whose type was written
  for (const auto& w : sim.writes()) {
    const bool comm =
        (w.index >= 0x1400 && w.index <= 0x1403) || (w.index >= 0x1800 && w.index <= 0x1803);
    if (comm && w.subindex == 2)
      typed.push_back(w.index);
  }
  // TPDO 1 was read; TPDOs 3 and 4 are set by the monitor.
  EXPECT_EQ(typed, (std::vector<std::uint16_t>{0x1800, 0x1802, 0x1803}));
  EXPECT_EQ(sim.raw(0x1802, 2), std::vector<std::uint8_t>{10});
  EXPECT_EQ(sim.raw(0x1803, 2), std::vector<std::uint8_t>{0});
}

TEST_F(MonitorTest, PositionRefreshAfterASetUpKeepsTheLastValue) {
  use_bus("sim:3");
  start();
  auto& sim = sim_node(3);
  send_command(frame_->Plus, wxEVT_BUTTON);
  sim.set_value("PositionFeedback", std::int64_t{5000});
  run_sync(1);
  const double shown = frame_->lastPosRad;
  ASSERT_NE(shown, 0.0);
  send_command(frame_->Plus, wxEVT_BUTTON);  // off: no frame comes in between
  const auto log = logged([&] {
    // A refresh posted by the last frame runs after node 3 is chosen again,
    // which sets the PDOs up anew.
    frame_->CallAfter([this] { frame_->getPosition(); });
    send_command(frame_->choice_id, wxEVT_CHOICE);
    // Exactly that refresh: a failing one would post more and rescan again.
    static_cast<wxEvtHandler*>(frame_)->ProcessPendingEvents();
  });
  EXPECT_TRUE(in_order(log, {"Selected node = 3", "Writing TPDO's..."}));
  EXPECT_FALSE(contains(log, "Lost connection with node 3"));
  EXPECT_EQ(frame_->lastPosRad, shown);
  EXPECT_EQ(frame_->getID(), 3);
}

/// Margins of the dial's visible part: left, right, top, bottom.
std::array<int, 4> margins(const wxBitmap& bitmap) {
  const wxImage image = bitmap.ConvertToImage();
  int left = image.GetWidth(), right = -1, top = image.GetHeight(), bottom = -1;
  for (int y = 0; y < image.GetHeight(); ++y) {
    for (int x = 0; x < image.GetWidth(); ++x) {
      if (image.HasAlpha() && image.GetAlpha(x, y) < 128)
        continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  return {left, image.GetWidth() - 1 - right, top, image.GetHeight() - 1 - bottom};
}

TEST_F(MonitorTest, TurnedDialKeepsItsSizeAndCentre) {
  use_bus("sim:3");
  start();
  auto& sim = sim_node(3);
  const wxSize size = frame_->Dial->GetBitmap().GetSize();
  const auto before = margins(frame_->Dial->GetBitmap());
  send_command(frame_->Plus, wxEVT_BUTTON);
  // An eighth of a turn at the output.
  sim.set_value("PositionFeedback", std::int64_t{9843});
  run_sync(1);
  ASSERT_NEAR(frame_->lastPosRad, std::numbers::pi / 4, 0.001);
  const wxBitmap shown = frame_->Dial->GetBitmap();
  EXPECT_EQ(shown.GetSize(), size);
  EXPECT_EQ(frame_->Dial->GetBestSize(), size);
  // The turned dial's visible part stays where the upright one was.
  const auto after = margins(shown);
  for (std::size_t i = 0; i < after.size(); ++i)
    EXPECT_NEAR(after[i], before[i], 2) << "margin " << i;
}

// The dial is turned when it is painted, to the angle of the last frame that
// turned it: the picture that turning on every frame leaves. Frames between
// two paints cost no turning; switching the monitor off shows the upright
// dial even when a turn was still waiting.
TEST_F(MonitorTest, DialIsTurnedWhenPaintedToTheLastTurnsAngle) {
  use_bus("sim:3");
  start();
  auto& sim = sim_node(3);
  const wxImage upright("images/dialnobgcroppedscaled.png");
  ASSERT_TRUE(upright.IsOk());
  const auto angle = [&](std::int64_t position) {
    return static_cast<double>(position) * 2.0 * std::numbers::pi / frame_->encoderResolution /
           frame_->gearRatio;
  };
  // What one turn to `theta` shows: the upright dial turned about its middle,
  // cut to its own size.
  const auto turned = [&](double theta) {
    const wxImage big =
        upright.Rotate(theta, wxPoint(upright.GetWidth() / 2, upright.GetHeight() / 2), true);
    return big.GetSubImage(wxRect((big.GetWidth() - upright.GetWidth()) / 2,
                                  (big.GetHeight() - upright.GetHeight()) / 2, upright.GetWidth(),
                                  upright.GetHeight()));
  };
  const auto same = [](const wxImage& a, const wxImage& b) {
    const auto bytes = [](const wxImage& i) {
      return std::string(reinterpret_cast<const char*>(i.GetData()),
                         static_cast<std::size_t>(i.GetWidth() * i.GetHeight() * 3));
    };
    const auto alpha = [](const wxImage& i) {
      return i.HasAlpha() ? std::string(reinterpret_cast<const char*>(i.GetAlpha()),
                                        static_cast<std::size_t>(i.GetWidth() * i.GetHeight()))
                          : std::string();
    };
    return a.GetSize() == b.GetSize() && bytes(a) == bytes(b) && alpha(a) == alpha(b);
  };
  // The picture the dial holds now, without turning what waits.
  const auto held = [&] {
    return frame_->Dial->wxGenericStaticBitmap::GetBitmap().ConvertToImage();
  };
  // Runs the toolkit's loop until the dial has been painted (or 5 s).
  const auto paint_dial = [&] {
    bool painted = false;
    const auto seen = [&](wxPaintEvent& e) {
      painted = true;
      e.Skip();
    };
    frame_->Dial->Bind(wxEVT_PAINT, seen);
    frame_->Dial->Refresh();
    // The tests run outside the application's main loop, and on Windows a
    // yield dispatches the system's messages, paints among them, only within
    // an active loop.
    wxGUIEventLoop loop;
    wxEventLoopActivator active(&loop);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!painted && std::chrono::steady_clock::now() < until) {
      wxTheApp->Yield(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    frame_->Dial->Unbind(wxEVT_PAINT, seen);
    EXPECT_TRUE(painted);
  };
  send_command(frame_->Plus, wxEVT_BUTTON);
  run_sync(1);
  const struct {
    const char* name;
    std::vector<std::int64_t> positions;  // one per frame
    std::size_t shown;                    // the frame whose angle the dial shows
  } cases[] = {
      {"every frame turns", {9843, 20000, 30000}, 2},
      {"the last step is below the threshold", {-9843, 20000, 20002}, 1},
      {"one frame", {-30000}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const wxImage before = held();
    for (const auto p : c.positions) {
      sim.set_value("PositionFeedback", p);
      run_sync(1);
    }
    EXPECT_TRUE(same(held(), before)) << "turned before a paint was due";
    paint_dial();
    EXPECT_TRUE(same(held(), wxBitmap(turned(angle(c.positions[c.shown]))).ConvertToImage()));
  }
  sim.set_value("PositionFeedback", std::int64_t{5000});
  run_sync(1);
  send_command(frame_->Plus, wxEVT_BUTTON);
  paint_dial();
  EXPECT_TRUE(same(held(), wxBitmap(upright).ConvertToImage()));
}

}  // namespace
}  // namespace vantle::test
