// SimNode's NMT slave and heartbeat: the NMT commands, boot and boot-up,
// power, and the bootloader that stands in for the application.
#include "canopen/cia301.hpp"
#include "sim/device/sim_node.hpp"
#include "sim/device/sim_node_internal.hpp"

namespace vantle::sim {

using detail::le;
using namespace canopen::cia301;

void SimNode::handle_nmt(const can::Frame& f, Pending& pending) {
  if (f.dlc != 2 || (f.data[1] != 0 && f.data[1] != node_id_))
    return;
  switch (f.data[0]) {
    case kNmtStart:
      if (!in_bootloader_)  // no application to start
        state_ = NmtState::Operational;
      break;
    case kNmtStop:
      state_ = NmtState::Stopped;
      break;
    case kNmtEnterPreOperational:
      state_ = NmtState::PreOperational;
      break;
    case kNmtResetNode:
      boot(false);
      pending.lifecycle = Lifecycle::ResetNode;
      break;
    case kNmtResetCommunication:
      boot(true);
      pending.lifecycle = Lifecycle::ResetCommunication;
      break;
    default:
      break;
  }
}

void SimNode::boot(bool communication_only) {
  restore(communication_only);
  if (!communication_only)
    in_bootloader_ = false;
  *sdo_ = SdoState{};
  sync_count_ = {};
  tpdo_event_ = {true, true, true, true};
  state_ = NmtState::PreOperational;
  const std::array<std::uint8_t, 1> bootup{0x00};
  send(kHeartbeatBase + static_cast<std::uint32_t>(node_id_), bootup);
  // The controller starts itself: no NMT start is needed for its PDOs. A
  // bootloader has none to start.
  if (!in_bootloader_)
    state_ = NmtState::Operational;
  restart_heartbeat();
}

void SimNode::restart_heartbeat() {
  // Called with mutex_ held; the timer callback takes no lock, so stopping
  // the old timer here cannot wait on us.
  heartbeat_.reset();
  const auto it = values_.find({kHeartbeatPeriod, 0});
  if (it == values_.end())
    return;
  const std::uint32_t ms = le(it->second);
  if (ms == 0)
    return;
  heartbeat_ = clock().start_timer(std::chrono::milliseconds(ms), [this] {
    const std::array<std::uint8_t, 1> s{static_cast<std::uint8_t>(state_.load())};
    send(kHeartbeatBase + static_cast<std::uint32_t>(node_id_), s);
  });
}

void SimNode::set_powered(bool on) {
  powered_ = on;
  if (on) {
    {
      std::lock_guard lock(mutex_);
      boot(false);
    }
    run_lifecycle_hook(Lifecycle::ResetNode);
  } else {
    run_lifecycle_hook(Lifecycle::PowerOff);
  }
}

void SimNode::restart() {
  if (!powered_)
    return;
  {
    std::lock_guard lock(mutex_);
    boot(false);
  }
  run_lifecycle_hook(Lifecycle::ResetNode);
}

void SimNode::enter_bootloader() {
  if (!powered_)
    return;
  {
    std::lock_guard lock(mutex_);
    if (in_bootloader_)
      return;
    in_bootloader_ = true;
    // The bootloader runs no PDOs; it still answers SDO.
    state_ = NmtState::PreOperational;
  }
  run_lifecycle_hook(Lifecycle::Bootloader);
}

void SimNode::set_bootloader_version(std::uint32_t version) {
  std::lock_guard lock(mutex_);
  bootloader_version_ = version;
}

std::uint32_t SimNode::bootloader_version() const {
  std::lock_guard lock(mutex_);
  return bootloader_version_;
}

bool SimNode::in_bootloader() const {
  return in_bootloader_;
}

}  // namespace vantle::sim
