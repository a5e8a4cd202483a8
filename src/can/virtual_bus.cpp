#include "can/virtual_bus.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace vantle::can {

namespace {

// Frames sent and not yet handled by every receiver, over all channels.
std::atomic<long> g_pending{0};

}  // namespace

struct VirtualBus::Endpoint {
  std::string name;
  Receiver receiver;
  std::mutex call_mutex;  // held while the receiver runs
  bool open = true;
};

namespace {

// One channel delivers its frames from one thread, in the order they were
// sent, to every endpoint but the sender: the global frame order of a real
// bus, where an answer can never overtake the request it answers.
struct Channel {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::shared_ptr<VirtualBus::Endpoint>> endpoints;
  std::deque<std::pair<Frame, const VirtualBus::Endpoint*>> queue;
  bool down = false;
  bool stopping = false;
  std::thread thread;

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      cv.wait(lock, [this] { return stopping || !queue.empty(); });
      if (stopping)
        return;
      auto [frame, sender] = queue.front();
      queue.pop_front();
      auto targets = endpoints;
      lock.unlock();
      for (auto& ep : targets) {
        if (ep.get() == sender)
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

std::mutex g_registry_mutex;

std::map<std::string, std::shared_ptr<Channel>>& registry() {
  static std::map<std::string, std::shared_ptr<Channel>> channels;
  return channels;
}

std::shared_ptr<Channel> channel_named(const std::string& name) {
  std::lock_guard lock(g_registry_mutex);
  auto& slot = registry()[name];
  if (!slot)
    slot = std::make_shared<Channel>();
  return slot;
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
  auto ch = channel_named(channel);
  auto ep = std::make_shared<Endpoint>();
  ep->name = channel;
  ep->receiver = std::move(receiver);
  std::thread old;
  {
    std::lock_guard lock(ch->mutex);
    if (ch->down)
      throw BusError("virtual CAN channel " + channel + " is down");
    ch->endpoints.push_back(ep);
    if (!ch->thread.joinable()) {
      ch->stopping = false;
      ch->thread = std::thread([raw = ch.get()] { raw->run(); });
    }
  }
  state_ = std::make_unique<State>(State{std::move(ch), std::move(ep)});
}

void VirtualBus::send(const Frame& frame) {
  if (!state_)
    throw BusError("virtual CAN channel is not open");
  auto& ch = *state_->channel;
  {
    std::lock_guard lock(ch.mutex);
    if (ch.down)
      throw BusError("virtual CAN channel " + state_->endpoint->name + " is down");
    ++g_pending;
    ch.queue.emplace_back(frame, state_->endpoint.get());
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
    std::lock_guard lock(ch.mutex);
    auto& v = ch.endpoints;
    v.erase(std::remove(v.begin(), v.end(), state->endpoint), v.end());
    if (v.empty() && ch.thread.joinable()) {
      // Last one out stops the delivery thread; frames nobody can receive go.
      ch.stopping = true;
      g_pending -= static_cast<long>(ch.queue.size());
      ch.queue.clear();
      finished = std::move(ch.thread);
    }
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

void VirtualBus::set_channel_down(const std::string& channel, bool down) {
  auto ch = channel_named(channel);
  std::lock_guard lock(ch->mutex);
  ch->down = down;
}

}  // namespace vantle::can
