// The buses the socketcand server's clients share: opening and leaving one,
// sending on it in turn, and releasing it once it has stood idle.
#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "can/bus_turns.hpp"
#include "can/socketcand_protocol.hpp"
#include "can/socketcand_server.hpp"
#include "can/socketcand_server_client.hpp"
#include "can/virtual_bus.hpp"
#include "util/clock.hpp"

namespace vantle::can {

namespace sc = socketcand;

namespace {

using SteadyClock = std::chrono::steady_clock;

}  // namespace

struct SocketcandServer::BusUse {
  BusUse(double frames_per_second, std::size_t burst) : pacer(frames_per_second, burst) {}
  std::size_t clients = 0;      // guarded by buses_mutex_
  TimePoint idle_since{};       // when `clients` last fell to 0; guarded by buses_mutex_
  std::uint64_t next_seat = 1;  // guarded by buses_mutex_
  Pacer pacer;
  Turns turns;
};

std::size_t SocketcandServer::clients_waiting_to_send() {
  std::lock_guard lock(buses_mutex_);
  std::size_t n = 0;
  for (const auto& [name, use] : buses_)
    n += use->turns.waiting();
  return n;
}

void SocketcandServer::open_bus(Client& client, const std::string& bus) {
  std::lock_guard lock(buses_mutex_);
  auto it = buses_.find(bus);
  const bool fresh = it == buses_.end();
  if (fresh && buses_.size() >= limits_.max_buses) {
    // The bus idle the longest makes room; one in use never does.
    auto oldest = buses_.end();
    for (auto b = buses_.begin(); b != buses_.end(); ++b) {
      if (b->second->clients == 0 &&
          (oldest == buses_.end() || b->second->idle_since < oldest->second->idle_since))
        oldest = b;
    }
    if (oldest == buses_.end()) {
      client.post(
          sc::format_error("too many buses open (" + std::to_string(limits_.max_buses) + ")"));
      client.ending = true;
      return;
    }
    release_locked(oldest->first);
    idle_news_ = true;
    idle_changed_.notify_all();
  }
  try {
    if (on_open)
      on_open(bus);
  } catch (const std::exception& e) {
    client.post(sc::format_error(e.what()));
    return;
  }
  try {
    client.bus.open(bus, 0, [&client](const Frame& f) { client.forward(f); });
  } catch (const std::exception& e) {
    client.post(sc::format_error(e.what()));
    if (fresh && on_release) {
      try {
        on_release(bus);
      } catch (const std::exception&) {
      }
    }
    return;
  }
  if (fresh)
    it = buses_
             .emplace(bus, std::make_shared<BusUse>(limits_.bus_frames_per_second,
                                                    limits_.bus_burst_frames))
             .first;
  if (it->second->clients++ == 0 && !fresh) {
    // Back in use before its time was up.
    idle_news_ = true;
    idle_changed_.notify_all();
  }
  client.seat = it->second->next_seat++;
  client.use = it->second;
  client.bus_name = bus;
  client.post(sc::format_message({"ok"}));
}

void SocketcandServer::leave_bus(Client& client) {
  if (!client.use)
    return;
  client.bus.close();
  std::lock_guard lock(buses_mutex_);
  if (--client.use->clients == 0) {
    if (limits_.idle_bus_keep.count() <= 0) {
      release_locked(client.bus_name);
    } else {
      client.use->idle_since = clock_->now();
      idle_news_ = true;
      idle_changed_.notify_all();
    }
  }
  client.use.reset();
}

void SocketcandServer::release_locked(std::string bus) {
  buses_.erase(bus);
  if (on_release) {
    try {
      on_release(bus);
    } catch (const std::exception&) {
      // What is attached to the bus stays; its clients are gone either way.
    }
  }
}

void SocketcandServer::sweep_loop() {
  std::unique_lock lock(buses_mutex_);
  while (!sweep_stopping_) {
    idle_news_ = false;
    std::optional<TimePoint> due;
    std::string next;
    for (const auto& [name, use] : buses_) {
      if (use->clients == 0 && (!due || use->idle_since + limits_.idle_bus_keep < *due)) {
        due = use->idle_since + limits_.idle_bus_keep;
        next = name;
      }
    }
    auto news = [this] { return sweep_stopping_ || idle_news_; };
    if (!due) {
      idle_changed_.wait(lock, news);
    } else if (clock_->now() >= *due) {
      release_locked(next);
    } else {
      // Passively: on a test's virtual clock this thread never moves time.
      clock_->wait_passively_until(lock, idle_changed_, *due, news);
    }
  }
}

void SocketcandServer::send_in_turn(Client& client, const Frame& frame) {
  // While this client waits, it is not read: TCP holds a faster one back.
  auto& use = *client.use;
  if (!use.turns.take(client.seat, kSendWait)) {
    client.post(sc::format_error("the bus is congested: no turn to send within " +
                                 std::to_string(kSendWait.count()) + " ms"));
    return;
  }
  struct EndTurn {
    BusUse& use;
    std::uint64_t seat;
    ~EndTurn() { use.turns.end(seat); }
  } end_turn{use, client.seat};
  try {
    const auto when = use.pacer.admit();
    if (when > SteadyClock::now())
      std::this_thread::sleep_until(when);
    if (!client.bus.wait_for_room(limits_.bus_queue_frames, kSendWait)) {
      client.post(sc::format_error("the bus is congested: no room within " +
                                   std::to_string(kSendWait.count()) + " ms"));
      return;
    }
    // This thread holds no lock: the frame, and the answers to it, may be
    // delivered right here, without waking the channel's thread.
    client.bus.send_delivering(frame);
  } catch (const BusError& e) {
    client.post(sc::format_error(e.what()));
  }
}

}  // namespace vantle::can
