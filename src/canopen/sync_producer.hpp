// SYNC producer (COB-ID 0x80, no data).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "canopen/link.hpp"
#include "util/clock.hpp"

namespace vantle::canopen {

class SyncProducer {
 public:
  static constexpr std::uint16_t kCobId = 0x80;

  explicit SyncProducer(std::shared_ptr<Link> link);
  ~SyncProducer();

  /// Sends a SYNC every `period_s` seconds on the clock's timer, replacing a
  /// running producer. Throws DeviceUnavailableError when the network is not
  /// connected, and std::invalid_argument for a period that is not positive.
  void start(double period_s);
  /// Stops sending; idempotent.
  void stop();
  bool running() const;
  /// Why the last SYNC could not be sent (the transport's text), nullopt
  /// once one has gone out again: a lost connection, as a monitor tells it.
  std::optional<std::string> last_error() const;

 private:
  std::shared_ptr<Link> link_;
  mutable std::mutex mutex_;
  std::unique_ptr<Timer> timer_;
  struct Failure {
    std::mutex mutex;
    std::optional<std::string> text;
  };
  std::shared_ptr<Failure> failure_ = std::make_shared<Failure>();
};

}  // namespace vantle::canopen
