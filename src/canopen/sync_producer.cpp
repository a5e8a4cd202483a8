#include "canopen/sync_producer.hpp"

#include <stdexcept>

#include "canopen/errors.hpp"

namespace vantle::canopen {

SyncProducer::SyncProducer(std::shared_ptr<Link> link) : link_(std::move(link)) {}

SyncProducer::~SyncProducer() {
  stop();
}

void SyncProducer::start(double period_s) {
  if (!(period_s > 0))
    throw std::invalid_argument("SYNC period must be positive");
  if (!link_->is_open())
    throw DeviceUnavailableError("CAN network is not connected");
  stop();
  auto timer = clock().start_timer(seconds(period_s), [link = link_] {
    try {
      link->send(kCobId, {});
    } catch (const Error&) {
      // A vanished bus shows in the SDO transfers; SYNC just goes on trying.
    }
  });
  std::lock_guard lock(mutex_);
  timer_ = std::move(timer);
}

void SyncProducer::stop() {
  std::unique_ptr<Timer> timer;
  {
    std::lock_guard lock(mutex_);
    timer = std::move(timer_);
  }
  if (timer)
    timer->stop();
}

bool SyncProducer::running() const {
  std::lock_guard lock(mutex_);
  return timer_ != nullptr;
}

}  // namespace vantle::canopen
