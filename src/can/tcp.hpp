// The few TCP operations the socketcand client and server need, kept apart so
// that the protocol code holds no platform socket calls.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantle::can::tcp {

/// The system's socket: a descriptor, or a Winsock SOCKET on Windows.
#if defined(_WIN32)
using NativeSocket = std::uintptr_t;
inline constexpr NativeSocket kNoSocket = ~NativeSocket{0};  // INVALID_SOCKET
#else
using NativeSocket = int;
inline constexpr NativeSocket kNoSocket = -1;
#endif

/// The error numbers callers tell apart: a time limit that passed, and a
/// send on a connection shut down at this end (ETIMEDOUT and EPIPE; on
/// Windows WSAETIMEDOUT and WSAESHUTDOWN).
extern const int kTimedOut;
extern const int kShutDown;

/// A connection or listening socket could not be set up. what() is the bare
/// reason ("Connection refused"); callers add what they were connecting to.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Outcome of Socket::receive().
struct Received {
  enum class Status {
    data,     ///< `size` bytes were stored
    closed,   ///< the peer closed the connection (or shutdown() was called)
    timeout,  ///< nothing arrived before the timeout
    failed,   ///< the connection failed; `error` holds the system error number
  };
  Status status = Status::data;
  std::size_t size = 0;
  int error = 0;
};

/// A connected TCP socket. Move-only; closes itself when destroyed.
///
/// One thread may receive while others send and while another calls
/// shutdown(); closing must wait until no other thread uses the socket.
class Socket {
 public:
  Socket() = default;
  /// Takes over `socket`, which must be connected. On Windows it is made
  /// non-blocking, as every socket of this module is there.
  explicit Socket(NativeSocket socket);
  ~Socket();
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool valid() const { return fd_ != kNoSocket; }

  /// Writes all of `data`. Returns 0, or the system error number of the
  /// failure (the connection is then unusable). Never raises SIGPIPE.
  /// With a `timeout`, the whole write must finish within it, however the
  /// peer drains it; kTimedOut otherwise, and part of `data` may have gone.
  /// shutdown() from another thread ends a waiting send with kShutDown (on
  /// Windows within kShutdownCheck).
  int send_all(std::string_view data,
               std::optional<std::chrono::milliseconds> timeout = std::nullopt);

  /// Outcome of send_now().
  struct Sent {
    std::size_t size = 0;  ///< bytes the system took
    int error = 0;         ///< 0, or the system error number of a failure
  };

  /// Writes what the system takes of `data` without waiting: all of it, a
  /// part, or nothing when the send buffer is full. Never raises SIGPIPE.
  /// After a failure (`error` set) the connection is unusable.
  Sent send_now(std::string_view data);

  /// Reads up to `size` bytes into `buffer` without waiting: Status::timeout
  /// when nothing has arrived.
  Received receive_now(char* buffer, std::size_t size);

  /// Reads up to `size` bytes into `buffer`. Waits at most `timeout` when one
  /// is given, otherwise until data, end of stream or failure.
  Received receive(char* buffer, std::size_t size,
                   std::optional<std::chrono::milliseconds> timeout = std::nullopt);

  /// Ends both directions: a thread blocked in receive() returns `closed` and
  /// later sends fail. The descriptor stays valid until close().
  void shutdown();

#if defined(_WIN32)
  /// How often a wait looks whether shutdown() was called: a Winsock wait
  /// in one thread is not reliably ended by another thread's shutdown().
  static constexpr std::chrono::milliseconds kShutdownCheck{50};
#endif

  /// Fixes the system's send buffer at about `bytes` (no automatic growth),
  /// so that a peer that stops reading holds up only that much.
  void set_send_buffer(std::size_t bytes);

  void close();

 private:
  NativeSocket fd_ = kNoSocket;
#if defined(_WIN32)
  std::atomic<bool> shut_{false};
  int wait_until(bool writable, std::optional<std::chrono::steady_clock::time_point> deadline);
#endif
};

/// Connects to `host`:`port` (a name or a numeric address, IPv4 or IPv6),
/// giving up after `timeout` per address tried. Disables Nagle's algorithm so
/// single frames leave at once. Throws Error.
Socket connect(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout);

/// A listening TCP socket whose blocking accept() another thread can cancel.
class Listener {
 public:
  /// Binds to `address`:`port` (port 0 picks a free port) and listens.
  /// Throws Error.
  Listener(const std::string& address, std::uint16_t port);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  /// The port actually bound.
  std::uint16_t port() const { return port_; }

  /// Waits for the next connection (with Nagle's algorithm disabled); empty
  /// once cancel() has been called.
  std::optional<Socket> accept();

  /// Makes the current and every later accept() return empty. Any thread.
  void cancel();

 private:
  NativeSocket fd_ = kNoSocket;
#if defined(_WIN32)
  void* accept_event_ = nullptr;  // set by Winsock when a connection waits
  void* cancel_event_ = nullptr;  // set by cancel(), for good
#else
  int wake_read_ = -1;
  int wake_write_ = -1;
#endif
  std::uint16_t port_ = 0;
};

/// The system's text for an error number, e.g. "Connection refused" (on
/// Windows, for a Winsock error code).
std::string error_text(int error);

}  // namespace vantle::can::tcp
