/*
 * Sends an empty SYNC frame at a fixed period from a clock timer. start() stops a running timer
 * before it makes the next. Each tick records its outcome in the shared Failure block, which
 * last_error() reads.
 */
#include "canopen/sync_producer.hpp"

#include <stdexcept>

#include "canopen/errors.hpp"

namespace vantle::canopen {

SyncProducer::SyncProducer(std::shared_ptr<Link> link) : link_(std::move(link)) {}

SyncProducer::~SyncProducer() {
  stop();
}

void SyncProducer::start(double period_s) {
  // Negated so that NaN is rejected too.
  if (!(period_s > 0))
    throw std::invalid_argument("SYNC period must be positive");
  if (!link_->is_open())
    throw DeviceUnavailableError("CAN network is not connected");
  stop();
  {
    std::lock_guard lock(failure_->mutex);
    failure_->text.reset();
  }
  // Captures the shared pointers, not this, so a tick touches no member of the producer.
  auto timer = clock().start_timer(seconds(period_s), [link = link_, failure = failure_] {
    std::optional<std::string> text;
    try {
      link->send(kCobId, {});
    } catch (const Error& e) {
      // SYNC goes on trying; whoever watches the frames it brings reads why.
      text = e.what();
    }
    std::lock_guard lock(failure->mutex);
    failure->text = std::move(text);
  });
  std::lock_guard lock(mutex_);
  timer_ = std::move(timer);
}

void SyncProducer::stop() {
  std::unique_ptr<Timer> timer;
  {
    // The timer is taken out under the lock but stopped after its release; a second call finds
    // null.
    std::lock_guard lock(mutex_);
    timer = std::move(timer_);
  }
  if (timer)
    timer->stop();
}

std::optional<std::string> SyncProducer::last_error() const {
  std::lock_guard lock(failure_->mutex);
  return failure_->text;
}

bool SyncProducer::running() const {
  std::lock_guard lock(mutex_);
  return timer_ != nullptr;
}

}  // namespace vantle::canopen
