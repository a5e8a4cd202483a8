#include "can/socketcand_server.hpp"

#include <atomic>
#include <chrono>
#include <utility>

#include "can/socketcand_protocol.hpp"
#include "can/virtual_bus.hpp"
#include "util/clock.hpp"

namespace vantle::can {

namespace sc = socketcand;

namespace {

// A client that stops reading must not hold up its endpoint of the virtual
// bus for long: after this a blocked write fails and the connection ends.
constexpr std::chrono::milliseconds kClientSendTimeout{2000};

}  // namespace

struct SocketcandServer::Client {
  tcp::Socket socket;
  std::mutex write_mutex;
  bool raw = false;  // guarded by write_mutex
  VirtualBus bus;
  std::thread thread;
  std::atomic<bool> done{false};

  void write(const std::string& message) {
    std::lock_guard lock(write_mutex);
    write_locked(message);
  }

  void write_locked(const std::string& message) {
    // A failed write leaves the stream in an unknown state; ending the
    // connection also ends the client's thread.
    if (socket.send_all(message) != 0)
      socket.shutdown();
  }

  // Runs on the virtual bus endpoint's thread.
  void forward(const Frame& frame) {
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
        vantle::clock().now().time_since_epoch());
    const std::string message = sc::format_frame(frame, now);
    std::lock_guard lock(write_mutex);
    if (raw)
      write_locked(message);
  }
};

SocketcandServer::SocketcandServer(std::uint16_t port, std::string bind_address)
    : requested_port_(port), bind_address_(std::move(bind_address)) {}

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
  accept_thread_ = std::thread([this] { accept_loop(); });
}

std::uint16_t SocketcandServer::port() const {
  return listener_ ? listener_->port() : 0;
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

  std::list<std::shared_ptr<Client>> clients;
  {
    std::lock_guard lock(clients_mutex_);
    clients.swap(clients_);
    for (auto& c : clients)
      c->socket.shutdown();
  }
  for (auto& c : clients)
    c->thread.join();
  listener_.reset();
}

void SocketcandServer::accept_loop() {
  while (auto socket = listener_->accept()) {
    auto client = std::make_shared<Client>();
    client->socket = std::move(*socket);
    client->socket.set_send_timeout(kClientSendTimeout);

    std::lock_guard lock(clients_mutex_);
    if (stopping_)
      return;
    // Join the threads of clients that have gone since the last connection.
    for (auto it = clients_.begin(); it != clients_.end();) {
      if ((*it)->done) {
        (*it)->thread.join();
        it = clients_.erase(it);
      } else {
        ++it;
      }
    }
    clients_.push_back(client);
    client->thread = std::thread([this, raw = client.get()] {
      serve(*raw);
      raw->done = true;
    });
  }
}

void SocketcandServer::serve(Client& client) {
  client.write(sc::format_message({"hi"}));
  sc::MessageReader reader;
  char buffer[4096];
  for (;;) {
    auto r = client.socket.receive(buffer, sizeof buffer);
    if (r.status != tcp::Received::Status::data)
      break;
    reader.feed(std::string_view(buffer, r.size));
    while (auto m = reader.next())
      handle(client, *m);
  }
  // Make any write in flight fail at once, then leave the channel.
  client.socket.shutdown();
  client.bus.close();
}

void SocketcandServer::handle(Client& client, const std::string& message) {
  const auto words = sc::message_words(message);
  if (words.empty()) {
    client.write(sc::format_error("empty command"));
    return;
  }
  const std::string_view command = words[0];

  if (command == "open") {
    if (words.size() != 2) {
      client.write(sc::format_error("open needs one bus name"));
    } else if (client.bus.is_open()) {
      client.write(sc::format_error("a bus is already open"));
    } else {
      const std::string bus(words[1]);
      try {
        if (on_open)
          on_open(bus);
        client.bus.open(bus, 0, [&client](const Frame& f) { client.forward(f); });
        client.write(sc::format_message({"ok"}));
      } catch (const std::exception& e) {
        client.write(sc::format_error(e.what()));
      }
    }
  } else if (command == "rawmode") {
    if (!client.bus.is_open()) {
      client.write(sc::format_error("no bus open"));
    } else {
      // Under the write lock, so that no frame can overtake the "ok".
      std::lock_guard lock(client.write_mutex);
      client.raw = true;
      client.write_locked(sc::format_message({"ok"}));
    }
  } else if (command == "send") {
    if (!client.bus.is_open()) {
      client.write(sc::format_error("no bus open"));
      return;
    }
    auto parsed = sc::parse_send(message);
    if (auto* e = std::get_if<sc::ProtocolError>(&parsed)) {
      client.write(sc::format_error(e->text));
      return;
    }
    try {
      client.bus.send(std::get<Frame>(parsed));
    } catch (const BusError& e) {
      client.write(sc::format_error(e.what()));
    }
  } else if (command == "echo") {
    client.write(sc::format_message({"echo"}));
  } else {
    client.write(sc::format_error("unknown command"));
  }
}

}  // namespace vantle::can
