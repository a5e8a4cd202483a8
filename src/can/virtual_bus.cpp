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
#include <vector>

namespace vantle::can {

namespace {

// Frames sent and not yet handled by every receiver, over all channels.
std::atomic<long> g_pending{0};

// Set on every channel's delivery thread: a send from there must never wait,
// since only that thread makes room.
thread_local bool t_delivering = false;

}  // namespace

struct VirtualBus::Endpoint {
  std::string name;
  Receiver receiver;
  std::mutex call_mutex;  // held while the receiver runs
  bool open = true;
  std::size_t queued = 0;  // frames of this sender in the queue; guarded by the channel's mutex
};

namespace {

// One channel delivers its frames from one thread, in the order they were
// sent, to every endpoint but the sender: the global frame order of a real
// bus, where an answer can never overtake the request it answers.
struct Channel {
  std::mutex mutex;
  std::condition_variable cv;    // a frame was queued, or the thread must stop
  std::condition_variable room;  // a frame left the queue, or the channel went down
  std::vector<std::shared_ptr<VirtualBus::Endpoint>> endpoints;
  std::deque<std::pair<Frame, std::shared_ptr<VirtualBus::Endpoint>>> queue;
  bool down = false;
  // Bumped to stop the current delivery thread; a thread started later for
  // the same channel runs with the new value and is not stopped by mistake.
  std::uint64_t generation = 0;
  std::thread thread;

  void run(std::uint64_t mine) {
    t_delivering = true;
    std::unique_lock lock(mutex);
    for (;;) {
      cv.wait(lock, [&] { return generation != mine || !queue.empty(); });
      if (generation != mine)
        return;
      auto [frame, sender] = std::move(queue.front());
      queue.pop_front();
      --sender->queued;
      auto targets = endpoints;
      lock.unlock();
      room.notify_all();
      for (auto& ep : targets) {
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
      --g_pending;
      lock.lock();
    }
  }
};

// Lock order: the registry mutex before any channel's mutex.
std::mutex g_registry_mutex;

std::map<std::string, std::shared_ptr<Channel>>& registry() {
  static std::map<std::string, std::shared_ptr<Channel>> channels;
  return channels;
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

void VirtualBus::open(const std::string& channel, unsigned /*bitrate*/, Receiver receiver) {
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
  }
  state_ = std::make_unique<State>(State{std::move(ch), std::move(ep)});
}

void VirtualBus::send(const Frame& frame) {
  if (!state_)
    throw BusError("virtual CAN channel is not open");
  auto& ch = *state_->channel;
  auto& ep = state_->endpoint;
  {
    std::unique_lock lock(ch.mutex);
    if (ch.down)
      throw BusError("virtual CAN channel " + ep->name + " is down");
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
    ch.queue.emplace_back(frame, ep);
  }
  ch.cv.notify_one();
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
  return g_pending.load() == 0;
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
