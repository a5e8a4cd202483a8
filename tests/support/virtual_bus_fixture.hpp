// A test world on the in-process bus: a virtual clock, a fresh channel of its
// own, simulated nodes from vantle4.eds with the Vantle firmware's services,
// and a master network.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "can/virtual_bus.hpp"
#include "can/wire_time.hpp"
#include "canopen/eds.hpp"
#include "canopen/network.hpp"
#include "sim/device/sim_node.hpp"
#include "sim/vantle/vantle_firmware.hpp"
#include "util/clock.hpp"

namespace vantle::test {

/// The bit rate of every test channel (simulated nodes open at it too).
inline constexpr unsigned kTestBitrate = 1'000'000;

/// How long `f` holds a test channel's wire.
inline Duration on_wire(const can::Frame& f) {
  return can::wire_time(f, kTestBitrate);
}

/// A unique channel name per call, so that tests never share a bus.
inline std::string fresh_channel() {
  static std::atomic<int> n{0};
  return "test" + std::to_string(++n);
}

/// Records every frame seen on a channel, with the virtual time it arrived.
class FrameTap {
 public:
  struct Seen {
    can::Frame frame;
    TimePoint at;
  };
  explicit FrameTap(const std::string& channel) {
    bus_.open(channel, kTestBitrate, [this](const can::Frame& f) {
      std::lock_guard lock(mutex_);
      seen_.push_back({f, clock().now()});
    });
  }
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::vector<Seen> with_id(std::uint16_t id) const {
    std::vector<Seen> out;
    for (const auto& s : seen()) {
      if (s.frame.id == id)
        out.push_back(s);
    }
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    seen_.clear();
  }
  can::VirtualBus& bus() { return bus_; }

 private:
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
  can::VirtualBus bus_;
};

class VirtualBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_shared<VirtualClock>();
    clock_->set_idle_check([] { return can::VirtualBus::idle(); });
    set_clock(clock_);
    channel_ = fresh_channel();
  }
  void TearDown() override {
    network_.reset();
    nodes_.clear();
    set_clock(nullptr);
  }

  static std::shared_ptr<const canopen::ObjectDictionary> vantle_dictionary() {
    static auto od =
        std::make_shared<const canopen::ObjectDictionary>(canopen::import_eds("vantle4.eds"));
    return od;
  }

  sim::SimNode& add_sim_node(int id,
                             std::shared_ptr<const canopen::ObjectDictionary> od = nullptr) {
    nodes_.push_back(std::make_unique<sim::SimNode>(od ? od : vantle_dictionary(), id, channel_,
                                                    sim::attach_firmware));
    settle();
    return *nodes_.back();
  }

  canopen::Network& connect() {
    network_ = std::make_unique<canopen::Network>(
        [](const std::string&) { return std::make_unique<can::VirtualBus>(); });
    network_->connect(channel_);
    return *network_;
  }

  /// Lets every frame in flight, and every answer to one, be handled: time
  /// moves on by their wire time, and no further.
  void settle() {
    clock_->advance(Duration::zero());
    while (const auto due = can::VirtualBus::next_due())
      clock_->advance(std::max(Duration::zero(), *due - clock_->now()));
  }

  std::shared_ptr<VirtualClock> clock_;
  std::string channel_;
  std::vector<std::unique_ptr<sim::SimNode>> nodes_;
  std::unique_ptr<canopen::Network> network_;
};

}  // namespace vantle::test
