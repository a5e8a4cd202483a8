// One connection of the socketcand server: its socket, the bus endpoint it
// opened, and its bounded queue of messages to write. Shared by the server's
// source files only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "can/frame.hpp"
#include "can/socketcand_server.hpp"
#include "can/tcp.hpp"
#include "can/virtual_bus.hpp"

namespace vantle::can {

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
  void post(std::string_view message, bool start_raw = false);

  // The channel's delivery thread.
  void forward(const Frame& frame);

  void post_locked(std::string_view message);

  // The writing thread.
  void write_loop();

  // Write what is queued, then end the connection.
  void finish();

  // Any thread: a blocked receive or send returns at once.
  void shut();

  void shut_locked();

  void close_socket();
};

}  // namespace vantle::can
