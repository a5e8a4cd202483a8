#include "can/bus_bridge.hpp"

#include <utility>

namespace vantle::can {

BusBridge::BusBridge(std::unique_ptr<Bus> inner, const std::string& inner_channel,
                     std::unique_ptr<Bus> outer, const std::string& outer_channel, unsigned bitrate)
    : outer_channel_(outer_channel),
      bitrate_(bitrate),
      inner_refusals_("frames lost on " + inner_channel),
      outer_refusals_("frames lost on " + outer_channel),
      inner_(std::move(inner)) {
  // The inner side first: the outer side's first frame goes straight to it.
  inner_->open(inner_channel, bitrate, [this](const Frame& f) { to_outer(f); });
  try {
    outer->open(outer_channel, bitrate, to_inner());
  } catch (...) {
    inner_->close();
    throw;
  }
  std::lock_guard lock(outer_mutex_);
  outer_ = std::move(outer);
}

BusBridge::~BusBridge() {
  // The outer side first: its receive thread sends to the inner side.
  std::unique_ptr<Bus> outer;
  {
    std::lock_guard lock(outer_mutex_);
    outer = std::move(outer_);
  }
  if (outer)
    outer->close();
  inner_->close();
}

Bus::Receiver BusBridge::to_inner() {
  return [this](const Frame& f) {
    try {
      inner_->send(f);
    } catch (const BusError& e) {
      report(inner_refusals_, e);
    }
  };
}

void BusBridge::to_outer(const Frame& frame) {
  std::lock_guard lock(outer_mutex_);
  if (!outer_)
    return;  // between the inner side's open and the outer side's
  try {
    outer_->send(frame);
  } catch (const BusError& e) {
    report(outer_refusals_, e);
  }
}

void BusBridge::report(LogThrottle& throttle, const BusError& error) {
  ++dropped_;
  std::lock_guard lock(log_mutex_);
  throttle.log(error.what());
}

void BusBridge::replace_outer(std::unique_ptr<Bus> outer) {
  outer->open(outer_channel_, bitrate_, to_inner());
  {
    std::lock_guard lock(outer_mutex_);
    std::swap(outer, outer_);
  }
  if (outer)
    outer->close();
}

}  // namespace vantle::can
