// The socketcand server's life and its connections: start and stop,
// accepting and refusing clients, reading their commands; the buses they
// share are in socketcand_server_buses.cpp.
#include "can/socketcand_server.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "can/socketcand_protocol.hpp"
#include "can/socketcand_server_client.hpp"
#include "util/clock.hpp"

namespace vantle::can {

namespace sc = socketcand;

namespace {

using SteadyClock = std::chrono::steady_clock;

// The refusal of a client beyond the cap goes into a fresh socket buffer; a
// peer that does not take it is not worth waiting for.
constexpr std::chrono::milliseconds kRefusalSendTimeout{200};

// admit() calls this with clients_mutex_ held, so the time limit also bounds how long one
// unwilling peer can hold up the server.
void refuse(tcp::Socket& socket, std::string_view why) {
  socket.send_all(sc::format_error(why), kRefusalSendTimeout);
  socket.shutdown();
}

}  // namespace

SocketcandServer::SocketcandServer(std::uint16_t port, std::string bind_address, Limits limits)
    : requested_port_(port),
      bind_address_(std::move(bind_address)),
      limits_(limits),
      clock_(vantle::shared_clock()) {}

// A std::thread destroyed while joinable ends the process, so the threads must be joined before
// the members go.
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
  // Both stop flags may still be set from an earlier stop(); left so, reap_loop() and sweep_loop()
  // would return at once.
  stopping_ = false;
  {
    std::lock_guard lock(buses_mutex_);
    sweep_stopping_ = false;
  }
  try {
    // Accepting starts last, so if a thread cannot be created there is no client yet: the reaper
    // finds its list empty and ends, and the sweeper follows.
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

// A finished client may still await the reaper in clients_; it no longer counts towards
// max_clients.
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
  // With the accept thread gone nothing adds to clients_, so the loop below reaches each client
  // there is.
  accept_thread_.join();
  {
    std::lock_guard lock(clients_mutex_);
    for (auto& c : clients_)
      c->shut();
  }
  clients_changed_.notify_all();
  // reap_loop() returns only when clients_ is empty. The lock is not held here, since each reader
  // takes it to mark itself finished.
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
    // Each call erases the entry it is given, so the loop ends. It runs after the sweeper is
    // joined, on the thread that called stop().
    while (!buses_.empty())
      release_locked(buses_.begin()->first);
  }
  listener_.reset();
}

void SocketcandServer::accept_loop() {
  while (auto socket = listener_->accept())
    admit(std::move(*socket));
}

// Runs under clients_mutex_ from start to end: a reader that finishes at once needs that mutex to
// mark itself, so it cannot do so before its client is in clients_ for the reaper to find.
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
  // Posted before either thread exists, so the greeting precedes any answer.
  client->post(sc::format_message({"hi"}));
  // Out of threads refuses this client, never the server.
  try {
    // The raw pointer stays valid because serve() joins the writer before the reader ends, and the
    // reaper joins the reader before it drops the Client.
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
    // The writer already runs, so the error goes through post() rather than straight to the
    // socket, and the writer must be joined before the Client is destroyed.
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
      // Taken out of the list under the lock, then joined without it, so that admit() and
      // client_count() are not held up while the thread ends.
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
  // Fixed once, so failed attempts to open a bus do not extend it.
  const auto open_by = SteadyClock::now() + limits_.open_deadline;
  while (!client.ending) {
    std::optional<std::chrono::milliseconds> timeout;
    if (!client.bus.is_open()) {
      // Rounded up: 0.4 ms left becomes 1 ms, where truncation would give 0 and end the wait
      // early.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(open_by - SteadyClock::now());
      if (left.count() <= 0) {
        client.post(sc::format_error("no bus opened within " +
                                     std::to_string(limits_.open_deadline.count()) + " ms"));
        break;
      }
      timeout = left;
    }
    // Starts as a timeout so that the blocking receive below runs when the spin is skipped or
    // finds nothing.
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
    // Tested between messages too: an open refused for too many buses sets `ending`, and commands
    // behind it in the same read are then dropped.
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
    // Also guards send_in_turn(), which dereferences client.use; open_bus() sets that only after
    // the bus is open. Raw mode is not required.
    if (!client.bus.is_open()) {
      client.post(sc::format_error("no bus open"));
      return;
    }
    auto parsed = sc::parse_send(message);
    if (auto* e = std::get_if<sc::ProtocolError>(&parsed)) {
      client.post(sc::format_error(e->text));
      return;
    }
    // Blocks this reader until the frame is sent or given up; success gets no answer, only a
    // failure does.
    send_in_turn(client, std::get<Frame>(parsed));
  } else if (command == "echo") {
    client.post(sc::format_message({"echo"}));
  } else {
    client.post(sc::format_error("unknown command"));
  }
}

}  // namespace vantle::can
