// The CAN connection that the objects of one network share: frames out, and
// received frames dispatched by COB-ID to subscribers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include "can/bus.hpp"

namespace vantle::canopen {

class Link : public std::enable_shared_from_this<Link> {
 public:
  using Handler = std::function<void(const can::Frame&)>;

  /// Unsubscribes when destroyed. Must not be destroyed from inside a
  /// handler of the same link.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(std::weak_ptr<Link> link, std::uint64_t id) : link_(std::move(link)), id_(id) {}
    Subscription(Subscription&& o) noexcept { *this = std::move(o); }
    Subscription& operator=(Subscription&& o) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }
    void reset();

   private:
    std::weak_ptr<Link> link_;
    std::uint64_t id_ = 0;
  };

  explicit Link(can::BusFactory factory);
  ~Link();

  /// Opens the channel. Throws DeviceUnavailableError with the transport's text.
  void open(const std::string& channel, unsigned bitrate);
  /// Closes the channel; never throws.
  void close();
  bool is_open() const;

  /// Sends one frame. Throws DeviceUnavailableError when the link is not
  /// open or the transport fails. Any thread.
  void send(std::uint32_t cob_id, std::span<const std::uint8_t> data);

  /// Calls `handler` on the receive thread for every frame whose identifier
  /// lies in [first, last]. Handlers must be short and must not block.
  [[nodiscard]] Subscription subscribe(std::uint16_t first, std::uint16_t last, Handler handler);
  [[nodiscard]] Subscription subscribe(std::uint16_t cob_id, Handler handler) {
    return subscribe(cob_id, cob_id, std::move(handler));
  }

 private:
  struct Entry {
    std::uint64_t id;
    std::uint16_t first, last;
    Handler handler;
  };

  void dispatch(const can::Frame& f);
  void unsubscribe(std::uint64_t id);

  can::BusFactory factory_;
  mutable std::shared_mutex bus_mutex_;
  std::unique_ptr<can::Bus> bus_;

  std::shared_mutex subs_mutex_;
  std::vector<Entry> subs_;
  std::uint64_t next_id_ = 1;
};

}  // namespace vantle::canopen
