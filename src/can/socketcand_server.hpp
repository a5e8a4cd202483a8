// A socketcand-compatible TCP server in front of the in-process virtual bus,
// so that separate processes (the utility, test tools, socketcand clients)
// share one simulated CAN channel.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "can/tcp.hpp"

namespace vantle::can {

/// Serves the raw mode of the socketcand protocol. A client that opens BUS
/// gets an endpoint on the VirtualBus channel named BUS: its "< send ... >"
/// frames go to every other endpoint of that channel, and every frame that
/// arrives on the channel reaches it as "< frame ... >" once it has asked for
/// raw mode. Clients are served one thread each; a client that fails or
/// misbehaves affects only its own connection.
class SocketcandServer {
 public:
  /// Called with the bus name when a client opens a bus, before the client is
  /// answered, so that simulated nodes can join that channel first. Runs on
  /// the client's thread, possibly for several clients at once; an exception
  /// it throws is sent back to the client as an error. Set before start().
  std::function<void(const std::string& bus)> on_open;

  /// A server for `port` (0: any free port) on `bind_address`; it listens only
  /// once started.
  explicit SocketcandServer(std::uint16_t port, std::string bind_address = "127.0.0.1");
  ~SocketcandServer();
  SocketcandServer(const SocketcandServer&) = delete;
  SocketcandServer& operator=(const SocketcandServer&) = delete;

  /// Binds, listens and starts accepting. Throws BusError naming the address
  /// when the port cannot be bound, or when already started.
  void start();

  /// Closes the listener and every client connection and joins all threads.
  /// Idempotent; start() may be called again afterwards.
  void stop();

  /// The port listened on (the one picked when constructed with 0); 0 before
  /// start().
  std::uint16_t port() const;

 private:
  struct Client;

  void accept_loop();
  void serve(Client& client);
  void handle(Client& client, const std::string& message);

  const std::uint16_t requested_port_;
  const std::string bind_address_;

  std::unique_ptr<tcp::Listener> listener_;
  std::thread accept_thread_;
  std::mutex clients_mutex_;
  std::list<std::shared_ptr<Client>> clients_;
  bool stopping_ = false;
};

}  // namespace vantle::can
