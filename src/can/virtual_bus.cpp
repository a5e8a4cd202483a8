#include "can/virtual_bus.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "can/wire_time.hpp"

namespace vantle::can {

namespace {

// Frames sent and not yet handled by every receiver, over all channels.
std::atomic<long> g_pending{0};
// Of those, frames a delivery thread has taken from its queue.
std::atomic<long> g_in_hand{0};
// Bumped by every change idle() looks at, so that it can tell a consistent
// view from one taken while frames moved.
std::atomic<std::uint64_t> g_changes{0};

std::atomic<bool> g_wire_time{true};
std::atomic<Duration::rep> g_wake_lateness{0};

// Set on every channel's delivery thread: a send from there must never wait,
// since only that thread makes room.
thread_local bool t_delivering = false;

// When the frame this thread is handing out reached its receivers. What they
// send in answer starts on the wire from then, not from whenever the thread
// got round to it: a late wake-up must not push back every frame after it.
thread_local std::optional<TimePoint> t_arrived;

// Marks the calling thread as handing out a frame that arrived `at`.
class HandingOut {
 public:
  explicit HandingOut(TimePoint at) : was_(std::exchange(t_arrived, at)) {}
  ~HandingOut() { t_arrived = was_; }
  HandingOut(const HandingOut&) = delete;
  HandingOut& operator=(const HandingOut&) = delete;

 private:
  std::optional<TimePoint> was_;
};

}  // namespace

struct VirtualBus::Endpoint {
  std::string name;
  Receiver receiver;
  std::mutex call_mutex;  // held while the receiver runs
  bool open = true;
  std::size_t queued = 0;  // frames of this sender in the queue; guarded by the channel's mutex
};

namespace {

struct Queued {
  Frame frame;
  std::shared_ptr<VirtualBus::Endpoint> sender;
  TimePoint due;  // when its last bit has passed
};

// One channel delivers its frames from one thread, in the order they were
// sent, to every endpoint but the sender: the global frame order of a real
// bus, where an answer can never overtake the request it answers. Each frame
// arrives once the wire is free and its bits have passed.
struct Channel {
  std::mutex mutex;
  std::condition_variable cv;    // a frame was queued, or the thread must stop
  std::condition_variable room;  // a frame left the queue, or the channel went down
  std::vector<std::shared_ptr<VirtualBus::Endpoint>> endpoints;
  std::deque<Queued> queue;
  bool down = false;
  unsigned bitrate = 0;  // set by the first endpoint that gives one
  // When the frame queued last leaves the wire, on the clock that timed it.
  TimePoint wire_free{};
  std::weak_ptr<Clock> wire_clock;
  // The time the delivery thread waits on the clock for, if it does.
  std::optional<TimePoint> waiting_for;
  // A thread (the delivery thread, or a sender in send_delivering) is handing
  // out a frame. Only one at a time, so that every endpoint sees one order
  // and an answer never overtakes its request.
  bool delivering = false;
  // Bumped to stop the current delivery thread; a thread started later for
  // the same channel runs with the new value and is not stopped by mistake.
  std::uint64_t generation = 0;
  std::thread thread;

  // With the mutex held: when the frame sent now leaves the wire.
  TimePoint schedule(const Frame& frame) {
    const auto clk = shared_clock();
    TimePoint now = clk->now();
    if (!g_wire_time)
      return now;
    if (t_arrived && *t_arrived < now)
      now = *t_arrived;
    if (wire_clock.lock() != clk) {
      // Times of another clock say nothing about this one.
      wire_clock = clk;
      wire_free = now;
    }
    wire_free = std::max(now, wire_free) + wire_time(frame, bitrate ? bitrate : kVirtualBusBitrate);
    return wire_free;
  }

  // With the mutex held: whether the first frame queued is due now.
  bool front_due() const { return !queue.empty() && queue.front().due <= shared_clock()->now(); }

  // With the mutex held in `lock`, `delivering` set by the caller and the
  // first frame queued due: hands that frame out. Returns with `lock` held.
  void deliver_front(std::unique_lock<std::mutex>& lock) {
    auto [frame, sender, at] = std::move(queue.front());
    queue.pop_front();
    --sender->queued;
    ++g_in_hand;
    ++g_changes;
    auto targets = endpoints;
    lock.unlock();
    room.notify_all();
    {
      const HandingOut arrived(at);
      hand_out(frame, sender, targets);
    }
    --g_pending;
    --g_in_hand;
    ++g_changes;
    lock.lock();
  }

  // Without the mutex: `frame` to every open endpoint but its sender.
  static void hand_out(const Frame& frame, const std::shared_ptr<VirtualBus::Endpoint>& sender,
                       const std::vector<std::shared_ptr<VirtualBus::Endpoint>>& targets) {
    for (const auto& ep : targets) {
      if (ep == sender)
        continue;
      std::lock_guard call(ep->call_mutex);
      if (!ep->open)
        continue;
      try {
        ep->receiver(frame);
      } catch (const std::exception& e) {
        // A receiver must not take the bus down with it.
        std::cerr << "CAN receive handler failed: " << e.what() << '\n';
      }
    }
  }

  void run(std::uint64_t mine) {
    t_delivering = true;
    std::unique_lock lock(mutex);
    for (;;) {
      cv.wait(lock, [&] { return generation != mine || (!queue.empty() && !delivering); });
      if (generation != mine)
        return;
      const TimePoint due = queue.front().due;
      if (const auto clk = shared_clock(); clk->now() < due) {
        const TimePoint wake = due + Duration(g_wake_lateness.load());
        waiting_for = wake;
        ++g_changes;
        clk->wait_passively_until(lock, cv, wake, [&] { return generation != mine; });
        waiting_for.reset();
        continue;
      }
      // One wake-up serves every frame whose time has come, the answers
      // they bring included: those are due at once when this thread is late.
      delivering = true;
      deliver_front(lock);
      delivering = false;
    }
  }
};

// Marks the calling thread as delivering for as long as it lives.
class DeliveringHere {
 public:
  DeliveringHere() : was_(std::exchange(t_delivering, true)) {}
  ~DeliveringHere() { t_delivering = was_; }
  DeliveringHere(const DeliveringHere&) = delete;
  DeliveringHere& operator=(const DeliveringHere&) = delete;

 private:
  bool was_;
};

// The registry and its mutex are never destroyed: endpoints held by other
// static objects (a process's simulated buses, a program's last network)
// close at exit, possibly after this file's statics would be gone.
// Lock order: the registry mutex before any channel's mutex.
std::mutex& g_registry_mutex = *new std::mutex;

std::map<std::string, std::shared_ptr<Channel>>& registry() {
  static auto* channels = new std::map<std::string, std::shared_ptr<Channel>>;
  return *channels;
}

// The channel of that name, made when there is none. With the registry mutex
// held.
std::shared_ptr<Channel> channel_named(const std::string& name) {
  auto& slot = registry()[name];
  if (!slot)
    slot = std::make_shared<Channel>();
  return slot;
}

// With the registry mutex held.
void forget_if_unused(const std::string& name, const std::shared_ptr<Channel>& ch) {
  if (!ch->endpoints.empty() || ch->down || ch->thread.joinable())
    return;
  auto it = registry().find(name);
  if (it != registry().end() && it->second == ch)
    registry().erase(it);
}

}  // namespace

struct VirtualBus::State {
  std::shared_ptr<Channel> channel;
  std::shared_ptr<Endpoint> endpoint;
};

VirtualBus::VirtualBus() = default;
VirtualBus::~VirtualBus() {
  close();
}

void VirtualBus::open(const std::string& channel, unsigned bitrate, Receiver receiver) {
  if (state_)
    throw BusError("virtual CAN channel " + state_->endpoint->name + " is already open");
  auto ep = std::make_shared<Endpoint>();
  ep->name = channel;
  ep->receiver = std::move(receiver);
  std::shared_ptr<Channel> ch;
  {
    // The registry stays locked until the endpoint has joined, so that a
    // closing last endpoint cannot retire the channel in between.
    std::lock_guard reg(g_registry_mutex);
    ch = channel_named(channel);
    std::lock_guard lock(ch->mutex);
    if (ch->down)
      throw BusError("virtual CAN channel " + channel + " is down");
    if (!ch->thread.joinable()) {
      try {
        ch->thread = std::thread([ch, mine = ch->generation] { ch->run(mine); });
      } catch (const std::system_error& e) {
        forget_if_unused(channel, ch);
        throw BusError("virtual CAN channel " + channel +
                       ": cannot start its delivery thread: " + e.what());
      }
    }
    ch->endpoints.push_back(ep);
    if (ch->bitrate == 0)
      ch->bitrate = bitrate;
  }
  state_ = std::make_unique<State>(State{std::move(ch), std::move(ep)});
}

namespace {

// With the channel's mutex held in `lock`: queues `frame` from `ep`, waiting
// for room unless on a delivering thread. Returns with `lock` released.
void enqueue(Channel& ch, const std::shared_ptr<VirtualBus::Endpoint>& ep, const Frame& frame,
             std::unique_lock<std::mutex>& lock) {
  if (t_delivering) {
    if (ch.queue.size() >= kChannelQueueFrames + kDeliveryReserveFrames)
      return;  // lost, as on a bus too busy to take it
  } else {
    const auto has_room = [&] {
      return ch.down ||
             (ep->queued < kEndpointQueueFrames && ch.queue.size() < kChannelQueueFrames);
    };
    if (!ch.room.wait_for(lock, kSendWait, has_room))
      throw BusError("virtual CAN channel " + ep->name + " is congested: no room for " +
                     std::to_string(kSendWait.count()) + " ms");
    if (ch.down)
      throw BusError("virtual CAN channel " + ep->name + " is down");
  }
  ++g_pending;
  ++ep->queued;
  ch.queue.push_back(Queued{frame, ep, ch.schedule(frame)});
  ++g_changes;
  // Whoever is delivering takes it in turn; no need to wake the thread.
  const bool wake = !ch.delivering;
  lock.unlock();
  if (wake)
    ch.cv.notify_one();
}

}  // namespace

std::unique_lock<std::mutex> VirtualBus::lock_open_channel() const {
  if (!state_)
    throw BusError("virtual CAN channel is not open");
  std::unique_lock lock(state_->channel->mutex);
  if (state_->channel->down)
    throw BusError("virtual CAN channel " + state_->endpoint->name + " is down");
  return lock;
}

void VirtualBus::send(const Frame& frame) {
  auto lock = lock_open_channel();
  enqueue(*state_->channel, state_->endpoint, frame, lock);
}

void VirtualBus::send_delivering(const Frame& frame) {
  auto lock = lock_open_channel();
  auto& ch = *state_->channel;
  auto& ep = state_->endpoint;
  // Already delivering (a receiver answering), or frames ahead of this one:
  // the ordinary way keeps the order.
  if (t_delivering || ch.delivering || !ch.queue.empty()) {
    enqueue(ch, ep, frame, lock);
    return;
  }
  const TimePoint due = ch.schedule(frame);
  if (due > shared_clock()->now()) {
    // On the wire for a while: the delivery thread waits for it. The queue
    // is empty, so there is room.
    ++g_pending;
    ++ep->queued;
    ch.queue.push_back(Queued{frame, ep, due});
    ++g_changes;
    lock.unlock();
    ch.cv.notify_one();
    return;
  }
  auto targets = ch.endpoints;
  ch.delivering = true;
  ++g_pending;
  ++g_in_hand;
  ++g_changes;
  lock.unlock();
  const DeliveringHere here;
  {
    const HandingOut arrived(due);
    Channel::hand_out(frame, ep, targets);
  }
  --g_pending;
  --g_in_hand;
  ++g_changes;
  lock.lock();
  for (std::size_t n = 1; n < kSenderDeliveryFrames && ch.front_due(); ++n)
    ch.deliver_front(lock);
  ch.delivering = false;
  const bool more = !ch.queue.empty();
  lock.unlock();
  if (more)
    ch.cv.notify_one();
}

bool VirtualBus::wait_for_room(std::size_t frames, std::chrono::milliseconds patience) {
  auto lock = lock_open_channel();
  auto& ch = *state_->channel;
  ch.room.wait_for(lock, patience, [&] { return ch.down || ch.queue.size() < frames; });
  if (ch.down)
    throw BusError("virtual CAN channel " + state_->endpoint->name + " is down");
  return ch.queue.size() < frames;
}

void VirtualBus::close() {
  auto state = std::move(state_);
  if (!state)
    return;
  auto& ch = *state->channel;
  std::thread finished;
  {
    std::lock_guard reg(g_registry_mutex);
    std::lock_guard lock(ch.mutex);
    auto& v = ch.endpoints;
    v.erase(std::remove(v.begin(), v.end(), state->endpoint), v.end());
    if (v.empty() && ch.thread.joinable()) {
      // Last one out stops the delivery thread; frames nobody can receive go.
      ++ch.generation;
      g_pending -= static_cast<long>(ch.queue.size());
      ch.queue.clear();
      ++g_changes;
      finished = std::move(ch.thread);
    }
    forget_if_unused(state->endpoint->name, state->channel);
  }
  ch.cv.notify_all();
  const bool on_delivery_thread = finished.get_id() == std::this_thread::get_id();
  if (!on_delivery_thread) {
    // Wait for a receiver call in progress on the delivery thread.
    std::lock_guard call(state->endpoint->call_mutex);
    state->endpoint->open = false;
  } else {
    state->endpoint->open = false;
  }
  if (finished.joinable()) {
    if (on_delivery_thread) {
      // The thread holds its channel alive until it has returned.
      finished.detach();
    } else {
      finished.join();
    }
  }
}

bool VirtualBus::is_open() const {
  return state_ != nullptr;
}

bool VirtualBus::idle() {
  if (g_pending.load() == 0)
    return true;
  const auto seen = g_changes.load();
  if (g_in_hand.load() > 0)
    return false;
  const TimePoint now = clock().now();
  std::lock_guard reg(g_registry_mutex);
  for (const auto& [name, ch] : registry()) {
    std::lock_guard lock(ch->mutex);
    if (ch->queue.empty())
      continue;
    // Frames still on the wire are the clock's business only once the
    // delivery thread waits on the clock for them: its deadline stops time.
    if (!ch->waiting_for || *ch->waiting_for <= now)
      return false;
  }
  return g_in_hand.load() == 0 && g_changes.load() == seen;
}

bool VirtualBus::drained() {
  return g_pending.load() == 0;
}

std::optional<TimePoint> VirtualBus::next_due() {
  std::optional<TimePoint> earliest;
  std::lock_guard reg(g_registry_mutex);
  for (const auto& [name, ch] : registry()) {
    std::lock_guard lock(ch->mutex);
    if (!ch->queue.empty() && (!earliest || ch->queue.front().due < *earliest))
      earliest = ch->queue.front().due;
  }
  return earliest;
}

void VirtualBus::set_wire_time(bool on) {
  g_wire_time = on;
}

bool VirtualBus::wire_time_on() {
  return g_wire_time;
}

void VirtualBus::set_wake_lateness(Duration late) {
  g_wake_lateness = late.count();
}

std::size_t VirtualBus::channel_count() {
  std::lock_guard reg(g_registry_mutex);
  return registry().size();
}

void VirtualBus::set_channel_down(const std::string& channel, bool down) {
  std::shared_ptr<Channel> ch;
  {
    std::lock_guard reg(g_registry_mutex);
    ch = channel_named(channel);
    std::lock_guard lock(ch->mutex);
    ch->down = down;
    forget_if_unused(channel, ch);
  }
  ch->room.notify_all();
}

}  // namespace vantle::can
