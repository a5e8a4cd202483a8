// The real window on the in-process simulated bus, with a virtual clock, the
// log read from standard output and modal dialogs answered by expectation.
#pragma once

#include <gtest/gtest.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/wx.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/vantleutilityapp.hpp"
#include "can/virtual_bus.hpp"
#include "link/bus_choice.hpp"
#include "sim/vantle/simulated_bus.hpp"
#include "support/port_bus.hpp"
#include "support/simulated_world.hpp"
#include "support/wx_test_support.hpp"
#include "util/clock.hpp"

namespace vantle::test {

using canopen::to_int64;

/// Expects a message dialog with exactly `text`, and answers OK.
class ExpectMessage : public wxExpectModal<wxMessageDialog> {
 public:
  explicit ExpectMessage(const wxString& text)
      : wxExpectModal<wxMessageDialog>(wxID_OK), text_(text) {
    Describe("message \"" + text + "\"");
  }

 protected:
  int OnInvoked(wxMessageDialog* dialog) const override {
    EXPECT_EQ(dialog->GetMessage().utf8_string(), text_.utf8_string());
    return wxExpectModal<wxMessageDialog>::OnInvoked(dialog);
  }

 private:
  wxString text_;
};

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

/// True when `want` appears in `log` in this order (other lines may lie
/// between).
inline ::testing::AssertionResult in_order(const std::vector<std::string>& log,
                                           const std::vector<std::string>& want) {
  std::size_t at = 0;
  for (const auto& w : want) {
    while (at < log.size() && log[at] != w)
      ++at;
    if (at == log.size()) {
      std::string all;
      for (const auto& l : log)
        all += "  " + l + "\n";
      return ::testing::AssertionFailure() << "missing, or out of order: \"" << w << "\"\nlog:\n"
                                           << all;
    }
    ++at;
  }
  return ::testing::AssertionSuccess();
}

inline bool contains(const std::vector<std::string>& log, const std::string& line) {
  return std::find(log.begin(), log.end(), line) != log.end();
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.emplace();
    clock_ = world_->clock();
    MyApp::exit_process = [this](int status) { exit_status_ = status; };
  }

  void TearDown() override {
    if (frame_) {
      frame_->network.reset();
      frame_->Destroy();
    }
    wxTheApp->ProcessIdle();
    frame_ = nullptr;
    clock_.reset();
    world_.reset();
  }

  static MyApp& app() { return static_cast<MyApp&>(*wxTheApp); }

  /// Chooses the bus: "sim:3,7" and the like, or "" for the system's own
  /// transport (no SocketCAN on the test machines: no bus).
  void use_bus(const std::string& choice) {
    link::set_bus_choice(choice.empty() ? link::BusChoice{} : link::parse_bus_choice(choice));
  }

  /// The simulated controllers on can0, made now so that a test can adjust
  /// them before start-up.
  sim::SimulatedBus& sim_bus(const std::vector<int>& ids) {
    return sim::simulated_bus(test::bus_of_port("can0"), ids, "vantle4.eds");
  }
  sim::SimNode& sim_node(int id) {
    auto* bus = sim::find_simulated_bus(test::bus_of_port("can0"));
    EXPECT_NE(bus, nullptr);
    auto* n = bus ? bus->node(id) : nullptr;
    EXPECT_NE(n, nullptr) << "no simulated node " << id;
    return *n;
  }
  /// The drive model behind simulated node `id`: its test knobs.
  sim::VantleDrive& sim_drive(int id) {
    auto* bus = sim::find_simulated_bus(test::bus_of_port("can0"));
    EXPECT_NE(bus, nullptr);
    auto* d = bus ? bus->drive(id) : nullptr;
    EXPECT_NE(d, nullptr) << "no simulated drive " << id;
    return *d;
  }

  /// Runs `action` with standard output captured; returns its log lines.
  template <typename F>
  std::vector<std::string> logged(F&& action) {
    return lines_of(stdout_of([&] {
      action();
      clock_->advance(Duration::zero());
    }));
  }

  std::vector<std::string> start() {
    auto log = logged([&] { app().OnInit(); });
    frame_ = app().frame;
    return log;
  }

  std::vector<std::string> choice_entries(wxChoice* c) {
    std::vector<std::string> out;
    for (unsigned i = 0; i < c->GetCount(); ++i)
      out.push_back(c->GetString(i).utf8_string());
    return out;
  }

  std::optional<SimulatedWorld> world_;
  std::shared_ptr<VirtualClock> clock_;
  MyFrame* frame_ = nullptr;
  int exit_status_ = -1;
};

}  // namespace vantle::test
