// The process as a test of the programs' procedures starts it: a virtual
// clock that lets the in-process bus settle before time moves, no simulated
// bus left from an earlier test, and the bus choice of the environment.
// Destroying it puts the process back.
#pragma once

#include <memory>
#include <optional>

#include "can/virtual_bus.hpp"
#include "link/bus_choice.hpp"
#include "sim/vantle/simulated_bus.hpp"
#include "util/clock.hpp"

namespace vantle::test {

class SimulatedWorld {
 public:
  SimulatedWorld() : clock_(std::make_shared<VirtualClock>()) {
    clock_->set_idle_check([] { return can::VirtualBus::idle(); });
    set_clock(clock_);
    sim::remove_simulated_buses();
  }
  ~SimulatedWorld() {
    sim::remove_simulated_buses();
    link::set_bus_choice(std::nullopt);
    set_clock(nullptr);
  }
  SimulatedWorld(const SimulatedWorld&) = delete;
  SimulatedWorld& operator=(const SimulatedWorld&) = delete;

  const std::shared_ptr<VirtualClock>& clock() const { return clock_; }

 private:
  std::shared_ptr<VirtualClock> clock_;
};

}  // namespace vantle::test
