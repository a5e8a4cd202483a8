// A simulated node with its drive model on a test channel, and the master's
// view of it by SDO.
#pragma once

#include <chrono>
#include <memory>

#include "canopen/remote_node.hpp"
#include "drive/test_modes.hpp"
#include "sim/vantle/vantle_drive.hpp"
#include "support/virtual_bus_fixture.hpp"

namespace vantle::sim::test {

class DriveTest : public vantle::test::VirtualBusTest {
 protected:
  void SetUp() override {
    VirtualBusTest::SetUp();
    sim_ = &add_sim_node(3);
    drive_ = std::make_unique<VantleDrive>(*sim_);
    node_ = connect().add_node(3, vantle_dictionary());
  }

  std::int64_t read(const char* name) { return canopen::to_int64(node_->read(name)); }
  double read_real(const char* name) { return canopen::to_double(node_->read(name)); }
  void write(const char* name, std::int64_t v) { node_->write(name, v); }
  void run(double s) { clock_->advance(seconds(s)); }

  /// The window's enable sequence, then the mode.
  void enable(int mode) {
    for (int word : drive::kEnableSequence)
      write("ControlWord", word);
    write("SetModeOfOperation", mode);
  }

  /// NMT command `command` to `node` (0: all), handled by the time it returns.
  void nmt(std::uint8_t command, std::uint8_t node) {
    const std::array<std::uint8_t, 2> f{command, node};
    network_->send_message(0, f);
    settle();
  }

  /// Seconds until `done()` holds, looking every `step` seconds; -1 after `limit`.
  template <typename F>
  double time_until(F done, double step, double limit) {
    const auto start = clock_->now();
    while (!done()) {
      if (clock_->now() - start > seconds(limit))
        return -1;
      run(step);
    }
    return std::chrono::duration<double>(clock_->now() - start).count();
  }

  SimNode* sim_ = nullptr;
  std::unique_ptr<VantleDrive> drive_;
  std::shared_ptr<canopen::RemoteNode> node_;
};

}  // namespace vantle::sim::test
