/*
 * Connects one CAN bus with handlers that subscribe to ranges of frame IDs. Frames to send go
 * straight to the bus, while received ones arrive through dispatch(), which offers them to the
 * matching subscribers. The bus and the subscriber table have separate locks, so a handler may
 * send while the table is locked for dispatch.
 */
#include "canopen/link.hpp"

#include <algorithm>

#include "canopen/errors.hpp"

namespace vantle::canopen {

Link::Subscription& Link::Subscription::operator=(Subscription&& o) noexcept {
  if (this != &o) {
    reset();
    link_ = std::move(o.link_);
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

void Link::Subscription::reset() {
  // Id 0 marks an empty subscription, so a repeated reset does nothing. The link is held weakly
  // and may already be gone.
  if (id_ == 0)
    return;
  if (auto l = link_.lock())
    l->unsubscribe(id_);
  id_ = 0;
  link_.reset();
}

Link::Link(can::BusFactory factory) : factory_(std::move(factory)) {}

Link::~Link() {
  close();
}

void Link::open(const std::string& channel, unsigned bitrate) {
  std::unique_lock lock(bus_mutex_);
  if (bus_) {
    bus_->close();
    bus_.reset();
  }
  try {
    auto bus = factory_(channel);
    // The receive thread only needs the dispatch table, which outlives the
    // bus: close() joins that thread before the bus goes away.
    bus->open(channel, bitrate, [this](const can::Frame& f) { dispatch(f); });
    // Stored once opening has succeeded; after a failure the link is left without a bus.
    bus_ = std::move(bus);
  } catch (const can::BusError& e) {
    throw DeviceUnavailableError(e.what());
  }
}

void Link::close() {
  // The bus is taken out under the lock but closed after its release. A handler waiting for that
  // lock in send() can then finish, and the receive thread can be joined.
  std::unique_ptr<can::Bus> bus;
  {
    std::unique_lock lock(bus_mutex_);
    bus = std::move(bus_);
  }
  if (bus) {
    try {
      bus->close();
    } catch (...) {
      // A transport that fails to close is gone all the same.
    }
  }
}

bool Link::is_open() const {
  std::shared_lock lock(bus_mutex_);
  return bus_ && bus_->is_open();
}

void Link::send(std::uint32_t cob_id, std::span<const std::uint8_t> data) {
  const can::Frame frame(cob_id, data);
  std::shared_lock lock(bus_mutex_);
  if (!bus_)
    throw DeviceUnavailableError("CAN network is not connected");
  try {
    bus_->send(frame);
  } catch (const can::BusError& e) {
    throw DeviceUnavailableError(e.what());
  }
}

Link::Subscription Link::subscribe(std::uint16_t first, std::uint16_t last, Handler handler) {
  std::unique_lock lock(subs_mutex_);
  const auto id = next_id_++;
  subs_.push_back(Entry{id, first, last, std::move(handler)});
  // Needs a Link owned by a shared_ptr; otherwise the weak pointer is empty and reset() could not
  // remove the entry.
  return Subscription(weak_from_this(), id);
}

void Link::unsubscribe(std::uint64_t id) {
  std::unique_lock lock(subs_mutex_);
  subs_.erase(
      std::remove_if(subs_.begin(), subs_.end(), [&](const Entry& e) { return e.id == id; }),
      subs_.end());
}

void Link::dispatch(const can::Frame& f) {
  // Handlers run under this lock, so they must not subscribe or drop a subscription, which need it
  // exclusively.
  std::shared_lock lock(subs_mutex_);
  for (const auto& e : subs_) {
    if (f.id >= e.first && f.id <= e.last)
      e.handler(f);
  }
}

}  // namespace vantle::canopen
