#include "can/socketcand_server.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "can/socketcand_protocol.hpp"
#include "can/virtual_bus.hpp"
#include "util/clock.hpp"

namespace vantle::can {

namespace sc = socketcand;

namespace {

using SteadyClock = std::chrono::steady_clock;

// The refusal of a client beyond the cap goes into a fresh socket buffer; a
// peer that does not take it is not worth waiting for.
constexpr std::chrono::milliseconds kRefusalSendTimeout{200};

// Spaces the frames of one bus as a real bus would, after a free burst: a
// frame may go once the frames before it would have left the wire.
class Pacer {
 public:
  Pacer(double frames_per_second, std::size_t burst)
      : interval_(frames_per_second > 0
                      ? std::chrono::duration_cast<SteadyClock::duration>(
                            std::chrono::duration<double>(1.0 / frames_per_second))
                      : SteadyClock::duration::zero()),
        window_(interval_ * static_cast<long>(burst)) {}

  // When the next frame may go; now or earlier while within the burst.
  SteadyClock::time_point admit() {
    const auto now = SteadyClock::now();
    if (interval_ == SteadyClock::duration::zero())
      return now;
    std::lock_guard lock(mutex_);
    busy_until_ = std::max(busy_until_, now) + interval_;
    return busy_until_ - window_;
  }

 private:
  const SteadyClock::duration interval_;
  const SteadyClock::duration window_;
  std::mutex mutex_;
  SteadyClock::time_point busy_until_{};
};

// Lets the clients of one bus send in turn. Of the clients with a frame
// ready, the one whose seat (the order they opened the bus in) comes next
// after the seat served last goes next; so each waits for one frame per
// other sending client, however fast the others send.
class Turns {
 public:
  // Blocks until it is `seat`'s turn; false when the turn has not come
  // within `patience`. A turn taken is ended with end().
  bool take(std::uint64_t seat, std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    std::condition_variable mine;
    waiting_.emplace(seat, &mine);
    choose_locked();
    if (mine.wait_for(lock, patience, [&] { return holder_ == seat; }))
      return true;
    waiting_.erase(seat);
    return false;
  }

  void end(std::uint64_t seat) {
    std::lock_guard lock(mutex_);
    waiting_.erase(seat);
    last_ = seat;
    holder_.reset();
    choose_locked();
  }

  // Clients waiting, the one whose turn it is included.
  std::size_t waiting() {
    std::lock_guard lock(mutex_);
    return waiting_.size();
  }

 private:
  void choose_locked() {
    if (holder_ || waiting_.empty())
      return;
    auto next = waiting_.upper_bound(last_);
    if (next == waiting_.end())
      next = waiting_.begin();
    holder_ = next->first;
    next->second->notify_one();
  }

  std::mutex mutex_;
  // Seats with a frame ready, and how to wake each.
  std::map<std::uint64_t, std::condition_variable*> waiting_;
  std::optional<std::uint64_t> holder_;
  std::uint64_t last_ = 0;
};

void refuse(tcp::Socket& socket, std::string_view why) {
  socket.send_all(sc::format_error(why), kRefusalSendTimeout);
  socket.shutdown();
}

}  // namespace

struct SocketcandServer::BusUse {
  BusUse(double frames_per_second, std::size_t burst) : pacer(frames_per_second, burst) {}
  std::size_t clients = 0;      // guarded by buses_mutex_
  TimePoint idle_since{};       // when `clients` last fell to 0; guarded by buses_mutex_
  std::uint64_t next_seat = 1;  // guarded by buses_mutex_
  Pacer pacer;
  Turns turns;
};

// The reading thread owns the connection; the writing thread drains the
// outgoing queue. Whoever posts (the reading thread, or whichever thread
// delivers the channel's frames) writes straight to the socket when nothing
// is queued or being written and the socket takes it all at once, and
// otherwise appends to the queue; so it never waits for the network.
struct SocketcandServer::Client {
  Client(tcp::Socket s, std::size_t queue_limit, std::chrono::milliseconds send_timeout)
      : socket(std::move(s)), limit(queue_limit), send_timeout(send_timeout) {}

  tcp::Socket socket;
  const std::size_t limit;
  const std::chrono::milliseconds send_timeout;
  std::thread reader;
  std::thread writer;
  bool finished = false;  // the reader has ended; guarded by clients_mutex_

  // Reading thread only.
  VirtualBus bus;
  std::string bus_name;
  std::shared_ptr<BusUse> use;
  std::uint64_t seat = 0;  // place in the bus's turns
  bool ending = false;

  std::mutex out_mutex;
  std::condition_variable out_cv;
  std::string out;             // messages not yet written
  std::size_t out_count = 0;   // how many
  bool raw = false;            // frames are relayed
  bool writing = false;        // the writer holds messages taken from `out`
  bool closing = false;        // nothing more is queued; the writer ends once `out` is written
  bool socket_closed = false;  // the descriptor is gone

  // Any thread; never waits for the network.
  void post(std::string_view message, bool start_raw = false) {
    std::lock_guard lock(out_mutex);
    if (start_raw)
      raw = true;
    post_locked(message);
  }

  // The channel's delivery thread.
  void forward(const Frame& frame) {
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
        vantle::clock().now().time_since_epoch());
    const std::string message = sc::format_frame(frame, now);
    std::lock_guard lock(out_mutex);
    if (raw)
      post_locked(message);
  }

  void post_locked(std::string_view message) {
    if (closing)
      return;
    if (out_count >= limit) {
      // Not reading: dropped, rather than holding its messages without end.
      closing = true;
      out.clear();
      out_count = 0;
      shut_locked();
      out_cv.notify_one();
      return;
    }
    const bool was_empty = out.empty();
    if (was_empty && !writing && !socket_closed) {
      // Nothing ahead of it: try the socket at once and spare the writer's
      // wake-up. What the socket does not take now waits in the queue.
      const auto sent = socket.send_now(message);
      if (sent.error != 0) {
        // As the writer does with a failed write.
        closing = true;
        shut_locked();
        out_cv.notify_one();
        return;
      }
      if (sent.size == message.size())
        return;
      message.remove_prefix(sent.size);
    }
    out += message;
    ++out_count;
    if (was_empty)
      out_cv.notify_one();
  }

  void write_loop() {
    std::string batch;
    std::unique_lock lock(out_mutex);
    for (;;) {
      out_cv.wait(lock, [this] { return !out.empty() || closing; });
      if (out.empty())
        break;
      batch.swap(out);
      out.clear();
      out_count = 0;
      // Until this batch is written, later messages queue behind it.
      writing = true;
      lock.unlock();
      const int error = socket.send_all(batch, send_timeout);
      batch.clear();
      lock.lock();
      writing = false;
      if (error != 0)
        break;
    }
    closing = true;
    out.clear();
    out_count = 0;
    shut_locked();
  }

  // Write what is queued, then end the connection.
  void finish() {
    std::lock_guard lock(out_mutex);
    closing = true;
    out_cv.notify_one();
  }

  // Any thread: a blocked receive or send returns at once.
  void shut() {
    std::lock_guard lock(out_mutex);
    shut_locked();
  }

  void shut_locked() {
    if (!socket_closed)
      socket.shutdown();
  }

  void close_socket() {
    std::lock_guard lock(out_mutex);
    socket.close();
    socket_closed = true;
  }
};

SocketcandServer::SocketcandServer(std::uint16_t port, std::string bind_address, Limits limits)
    : requested_port_(port),
      bind_address_(std::move(bind_address)),
      limits_(limits),
      clock_(vantle::shared_clock()) {}

SocketcandServer::~SocketcandServer() {
  stop();
}

void SocketcandServer::start() {
  if (listener_)
    throw BusError("socketcand server is already running");
  try {
    listener_ = std::make_unique<tcp::Listener>(bind_address_, requested_port_);
  } catch (const tcp::Error& e) {
    throw BusError("cannot listen on " + bind_address_ + ":" + std::to_string(requested_port_) +
                   ": " + e.what());
  }
  stopping_ = false;
  {
    std::lock_guard lock(buses_mutex_);
    sweep_stopping_ = false;
  }
  try {
    sweep_thread_ = std::thread([this] { sweep_loop(); });
    reap_thread_ = std::thread([this] { reap_loop(); });
    accept_thread_ = std::thread([this] { accept_loop(); });
  } catch (const std::system_error& e) {
    {
      std::lock_guard lock(clients_mutex_);
      stopping_ = true;
    }
    clients_changed_.notify_all();
    if (reap_thread_.joinable())
      reap_thread_.join();
    {
      std::lock_guard lock(buses_mutex_);
      sweep_stopping_ = true;
      idle_changed_.notify_all();
    }
    if (sweep_thread_.joinable())
      sweep_thread_.join();
    listener_.reset();
    throw BusError(std::string("cannot start the socketcand server: ") + e.what());
  }
}

std::uint16_t SocketcandServer::port() const {
  return listener_ ? listener_->port() : 0;
}

std::size_t SocketcandServer::client_count() {
  std::lock_guard lock(clients_mutex_);
  return served_locked();
}

std::size_t SocketcandServer::clients_waiting_to_send() {
  std::lock_guard lock(buses_mutex_);
  std::size_t n = 0;
  for (const auto& [name, use] : buses_)
    n += use->turns.waiting();
  return n;
}

std::size_t SocketcandServer::served_locked() const {
  return static_cast<std::size_t>(
      std::count_if(clients_.begin(), clients_.end(), [](const auto& c) { return !c->finished; }));
}

void SocketcandServer::stop() {
  if (!listener_)
    return;
  {
    std::lock_guard lock(clients_mutex_);
    stopping_ = true;
  }
  listener_->cancel();
  accept_thread_.join();
  {
    std::lock_guard lock(clients_mutex_);
    for (auto& c : clients_)
      c->shut();
  }
  clients_changed_.notify_all();
  reap_thread_.join();
  // Every client has left; what stays idle goes now.
  {
    std::lock_guard lock(buses_mutex_);
    sweep_stopping_ = true;
    idle_changed_.notify_all();
  }
  sweep_thread_.join();
  {
    std::lock_guard lock(buses_mutex_);
    while (!buses_.empty())
      release_locked(buses_.begin()->first);
  }
  listener_.reset();
}

void SocketcandServer::accept_loop() {
  while (auto socket = listener_->accept())
    admit(std::move(*socket));
}

void SocketcandServer::admit(tcp::Socket socket) {
  std::lock_guard lock(clients_mutex_);
  if (stopping_)
    return;
  if (served_locked() >= limits_.max_clients) {
    refuse(socket, "too many clients (" + std::to_string(limits_.max_clients) + ")");
    return;
  }
  socket.set_send_buffer(limits_.client_socket_buffer);
  auto client = std::make_shared<Client>(std::move(socket), limits_.client_queue_messages,
                                         limits_.client_send_timeout);
  client->post(sc::format_message({"hi"}));
  // Out of threads refuses this client, never the server.
  try {
    client->writer = std::thread([raw = client.get()] { raw->write_loop(); });
  } catch (const std::system_error& e) {
    refuse(client->socket, std::string("cannot serve: ") + e.what());
    return;
  }
  try {
    client->reader = std::thread([this, raw = client.get()] {
      serve(*raw);
      {
        std::lock_guard done(clients_mutex_);
        raw->finished = true;
      }
      clients_changed_.notify_all();
    });
  } catch (const std::system_error& e) {
    client->post(sc::format_error(std::string("cannot serve: ") + e.what()));
    client->finish();
    client->writer.join();
    return;
  }
  clients_.push_back(std::move(client));
}

void SocketcandServer::reap_loop() {
  std::unique_lock lock(clients_mutex_);
  for (;;) {
    clients_changed_.wait(lock, [this] {
      return (stopping_ && clients_.empty()) ||
             std::any_of(clients_.begin(), clients_.end(),
                         [](const auto& c) { return c->finished; });
    });
    for (auto it = clients_.begin(); it != clients_.end();) {
      if (!(*it)->finished) {
        ++it;
        continue;
      }
      auto gone = std::move(*it);
      it = clients_.erase(it);
      lock.unlock();
      gone->reader.join();
      gone.reset();
      lock.lock();
      it = clients_.begin();  // the list may have changed meanwhile
    }
    if (stopping_ && clients_.empty())
      return;
  }
}

void SocketcandServer::serve(Client& client) {
  sc::MessageReader reader;
  char buffer[4096];
  const auto open_by = SteadyClock::now() + limits_.open_deadline;
  while (!client.ending) {
    std::optional<std::chrono::milliseconds> timeout;
    if (!client.bus.is_open()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(open_by - SteadyClock::now());
      if (left.count() <= 0) {
        client.post(sc::format_error("no bus opened within " +
                                     std::to_string(limits_.open_deadline.count()) + " ms"));
        break;
      }
      timeout = left;
    }
    tcp::Received r{tcp::Received::Status::timeout, 0, 0};
    if (!timeout && receive_spin.count() > 0) {
      const auto until = SteadyClock::now() + receive_spin;
      while ((r = client.socket.receive_now(buffer, sizeof buffer)).status ==
                 tcp::Received::Status::timeout &&
             SteadyClock::now() < until)
        std::this_thread::yield();
    }
    if (r.status == tcp::Received::Status::timeout)
      r = client.socket.receive(buffer, sizeof buffer, timeout);
    if (r.status == tcp::Received::Status::timeout)
      continue;
    if (r.status != tcp::Received::Status::data)
      break;
    reader.feed(std::string_view(buffer, r.size));
    while (!client.ending) {
      auto m = reader.next();
      if (!m)
        break;
      handle(client, *m);
    }
  }
  // Leave the channel first: after that no frame is forwarded to this client.
  leave_bus(client);
  client.finish();
  client.writer.join();
  client.close_socket();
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

void SocketcandServer::handle(Client& client, const std::string& message) {
  const auto words = sc::message_words(message);
  if (words.empty()) {
    client.post(sc::format_error("empty command"));
    return;
  }
  const std::string_view command = words[0];

  if (command == "open") {
    if (words.size() != 2) {
      client.post(sc::format_error("open needs one bus name"));
    } else if (client.bus.is_open()) {
      client.post(sc::format_error("a bus is already open"));
    } else {
      open_bus(client, std::string(words[1]));
    }
  } else if (command == "rawmode") {
    if (!client.bus.is_open()) {
      client.post(sc::format_error("no bus open"));
    } else {
      // In one step with raw mode, so that no frame can overtake the "ok".
      client.post(sc::format_message({"ok"}), true);
    }
  } else if (command == "send") {
    if (!client.bus.is_open()) {
      client.post(sc::format_error("no bus open"));
      return;
    }
    auto parsed = sc::parse_send(message);
    if (auto* e = std::get_if<sc::ProtocolError>(&parsed)) {
      client.post(sc::format_error(e->text));
      return;
    }
    send_in_turn(client, std::get<Frame>(parsed));
  } else if (command == "echo") {
    client.post(sc::format_message({"echo"}));
  } else {
    client.post(sc::format_error("unknown command"));
  }
}

}  // namespace vantle::can
