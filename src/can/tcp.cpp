// POSIX sockets; Windows has tcp_windows.cpp.
#include "can/tcp.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

namespace vantle::can::tcp {

const int kTimedOut = ETIMEDOUT;
const int kShutDown = EPIPE;

std::string error_text(int error) {
  return std::generic_category().message(error);
}

#ifndef MSG_NOSIGNAL
#define MSG_NOSIGNAL 0  // SO_NOSIGPIPE covers it on these systems
#endif

namespace {

void set_cloexec(int fd) {
  ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

void set_blocking(int fd, bool blocking) {
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

// Frames are small and latency matters more than packet count; a write to a
// vanished peer must fail with EPIPE rather than kill the process.
void tune_stream(int fd) {
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
#ifdef SO_NOSIGPIPE
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
}

struct AddressList {
  addrinfo* head = nullptr;
  ~AddressList() {
    if (head)
      ::freeaddrinfo(head);
  }
};

AddressList resolve(const std::string& host, std::uint16_t port, bool passive) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
  AddressList list;
  int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list.head);
  if (rc == EAI_SYSTEM)
    throw Error(error_text(errno));
  if (rc != 0)
    throw Error(::gai_strerror(rc));
  return list;
}

// Returns 0 once connected, otherwise the error number (ETIMEDOUT when the
// timeout passed first).
int connect_one(int fd, const addrinfo& a, std::chrono::milliseconds timeout) {
  set_blocking(fd, false);
  if (::connect(fd, a.ai_addr, a.ai_addrlen) == 0)
    return 0;
  if (errno != EINPROGRESS && errno != EINTR)
    return errno;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return ETIMEDOUT;
    pollfd p{fd, POLLOUT, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return errno;
    if (n == 0)
      return ETIMEDOUT;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
      return errno;
    return err;
  }
}

// Waits until `fd` can take more bytes, has failed or was shut down (the
// next send tells which). Returns 0, ETIMEDOUT once `deadline` has passed, or
// the error number of poll().
int wait_writable(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Rounded up, so that the last wait does not turn into a busy poll(0).
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return ETIMEDOUT;
    pollfd p{fd, POLLOUT, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n > 0)
      return 0;
    if (n < 0 && errno != EINTR)
      return errno;
  }
}

}  // namespace

Socket::Socket(NativeSocket socket) : fd_(socket) {}

Socket::~Socket() {
  close();
}

Socket::Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

int Socket::send_all(std::string_view data, std::optional<std::chrono::milliseconds> timeout) {
  if (fd_ < 0)
    return EBADF;
  // With a deadline, never block in send() itself: a blocking send waits for
  // all of its bytes, and SO_SNDTIMEO starts afresh after each partial write.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (timeout)
    deadline = std::chrono::steady_clock::now() + *timeout;
  const int flags = MSG_NOSIGNAL | (deadline ? MSG_DONTWAIT : 0);
  while (!data.empty()) {
    ssize_t n = ::send(fd_, data.data(), data.size(), flags);
    if (n >= 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR)
      continue;
    if (!deadline || (errno != EAGAIN && errno != EWOULDBLOCK))
      return errno;
    if (int err = wait_writable(fd_, *deadline))
      return err;
  }
  return 0;
}

Socket::Sent Socket::send_now(std::string_view data) {
  if (fd_ < 0)
    return {0, EBADF};
  Sent sent;
  while (sent.size < data.size()) {
    const ssize_t n =
        ::send(fd_, data.data() + sent.size, data.size() - sent.size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent.size += static_cast<std::size_t>(n);
    } else if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
      break;
    } else if (errno != EINTR) {
      sent.error = errno;
      break;
    }
  }
  return sent;
}

Received Socket::receive(char* buffer, std::size_t size,
                         std::optional<std::chrono::milliseconds> timeout) {
  if (fd_ < 0)
    return {Received::Status::failed, 0, EBADF};
  if (timeout) {
    pollfd p{fd_, POLLIN, 0};
    int n;
    do {
      n = ::poll(&p, 1, static_cast<int>(timeout->count()));
    } while (n < 0 && errno == EINTR);
    if (n < 0)
      return {Received::Status::failed, 0, errno};
    if (n == 0)
      return {Received::Status::timeout, 0, 0};
  }
  for (;;) {
    ssize_t n = ::recv(fd_, buffer, size, 0);
    if (n > 0)
      return {Received::Status::data, static_cast<std::size_t>(n), 0};
    if (n == 0)
      return {Received::Status::closed, 0, 0};
    if (errno == EINTR)
      continue;
    return {Received::Status::failed, 0, errno};
  }
}

Received Socket::receive_now(char* buffer, std::size_t size) {
  if (fd_ < 0)
    return {Received::Status::failed, 0, EBADF};
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer, size, MSG_DONTWAIT);
    if (n > 0)
      return {Received::Status::data, static_cast<std::size_t>(n), 0};
    if (n == 0)
      return {Received::Status::closed, 0, 0};
    if (errno == EAGAIN || errno == EWOULDBLOCK)
      return {Received::Status::timeout, 0, 0};
    if (errno != EINTR)
      return {Received::Status::failed, 0, errno};
  }
}

void Socket::shutdown() {
  if (fd_ >= 0)
    ::shutdown(fd_, SHUT_RDWR);
}

void Socket::set_send_buffer(std::size_t bytes) {
  if (fd_ < 0)
    return;
  const int size = static_cast<int>(bytes);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

void Socket::close() {
  if (fd_ >= 0)
    ::close(fd_);
  fd_ = -1;
}

Socket connect(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout) {
  AddressList list = resolve(host, port, false);
  int last_error = EHOSTUNREACH;
  for (addrinfo* a = list.head; a; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd < 0) {
      last_error = errno;
      continue;
    }
    Socket owner(fd);
    set_cloexec(fd);
    last_error = connect_one(fd, *a, timeout);
    if (last_error == 0) {
      set_blocking(fd, true);
      tune_stream(fd);
      return owner;
    }
  }
  if (last_error == ETIMEDOUT)
    throw Error("no answer within " + std::to_string(timeout.count()) + " ms");
  throw Error(error_text(last_error));
}

Listener::Listener(const std::string& address, std::uint16_t port) {
  AddressList list = resolve(address, port, true);
  const addrinfo& a = *list.head;
  fd_ = ::socket(a.ai_family, a.ai_socktype, a.ai_protocol);
  if (fd_ < 0)
    throw Error(error_text(errno));
  set_cloexec(fd_);
  int on = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  int pipe_fds[2];
  // The system's largest backlog: a burst of connections must not wait out a
  // SYN retry; the server refuses extra clients itself, with a message.
  if (::bind(fd_, a.ai_addr, a.ai_addrlen) != 0 || ::listen(fd_, SOMAXCONN) != 0 ||
      ::pipe(pipe_fds) != 0) {
    int err = errno;
    ::close(fd_);
    throw Error(error_text(err));
  }
  wake_read_ = pipe_fds[0];
  wake_write_ = pipe_fds[1];
  set_cloexec(wake_read_);
  set_cloexec(wake_write_);
  // accept() after poll() must not block when the peer gave up in between.
  set_blocking(fd_, false);

  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &len);
  if (bound.ss_family == AF_INET6) {
    port_ = ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  } else {
    port_ = ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  }
}

Listener::~Listener() {
  ::close(fd_);
  ::close(wake_read_);
  ::close(wake_write_);
}

std::optional<Socket> Listener::accept() {
  for (;;) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    int n = ::poll(p, 2, -1);
    if (n < 0 && errno == EINTR)
      continue;
    if (p[1].revents != 0)
      return std::nullopt;
    if (n <= 0)
      continue;
    int fd = ::accept(fd_, nullptr, nullptr);
    if (fd >= 0) {
      set_cloexec(fd);
      set_blocking(fd, true);  // some systems pass on the listener's O_NONBLOCK
      tune_stream(fd);
      return Socket(fd);
    }
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      // Out of descriptors or memory: back off instead of spinning on the
      // pending connection.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
}

void Listener::cancel() {
  const char byte = 0;
  while (::write(wake_write_, &byte, 1) < 0 && errno == EINTR) {
  }
}

}  // namespace vantle::can::tcp
