#include "can/socketcand_server_client.hpp"

#include "can/socketcand_protocol.hpp"
#include "util/clock.hpp"

namespace vantle::can {

namespace sc = socketcand;

void SocketcandServer::Client::post(std::string_view message, bool start_raw) {
  std::lock_guard lock(out_mutex);
  if (start_raw)
    raw = true;
  post_locked(message);
}

void SocketcandServer::Client::forward(const Frame& frame) {
  const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
      vantle::clock().now().time_since_epoch());
  const std::string message = sc::format_frame(frame, now);
  std::lock_guard lock(out_mutex);
  if (raw)
    post_locked(message);
}

void SocketcandServer::Client::post_locked(std::string_view message) {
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

void SocketcandServer::Client::write_loop() {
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

void SocketcandServer::Client::finish() {
  std::lock_guard lock(out_mutex);
  closing = true;
  out_cv.notify_one();
}

void SocketcandServer::Client::shut() {
  std::lock_guard lock(out_mutex);
  shut_locked();
}

void SocketcandServer::Client::shut_locked() {
  if (!socket_closed)
    socket.shutdown();
}

void SocketcandServer::Client::close_socket() {
  std::lock_guard lock(out_mutex);
  socket.close();
  socket_closed = true;
}

}  // namespace vantle::can
