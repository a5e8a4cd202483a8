// Winsock. Every socket is non-blocking; a blocking call is a wait with
// select() followed by the non-blocking call, and a wait is cut into slices
// of Socket::kShutdownCheck so that shutdown() from another thread ends it.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <utility>

#include "can/tcp.hpp"
#include "util/windows_text.hpp"

namespace vantle::can::tcp {

const int kTimedOut = WSAETIMEDOUT;
const int kShutDown = WSAESHUTDOWN;

std::string error_text(int error) {
  return windows_error_text(static_cast<unsigned long>(error));
}

namespace {

using Clock = std::chrono::steady_clock;

SOCKET native(NativeSocket s) {
  return static_cast<SOCKET>(s);
}

// Winsock is started once for the process and never stopped: sockets may
// live until the process ends.
void start_winsock() {
  static const int rc = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (rc != 0)
    throw Error(error_text(rc));
}

void set_blocking(SOCKET s, bool blocking) {
  u_long non_blocking = blocking ? 0 : 1;
  ::ioctlsocket(s, FIONBIO, &non_blocking);
}

// Frames are small and latency matters more than packet count. A program we
// start must not inherit the socket and keep the connection alive.
void tune_stream(SOCKET s) {
  BOOL on = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
}

SOCKET new_socket(int family, int type, int protocol) {
  return ::WSASocketW(family, type, protocol, nullptr, 0,
                      WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

struct AddressList {
  ADDRINFOW* head = nullptr;
  ~AddressList() {
    if (head)
      ::FreeAddrInfoW(head);
  }
};

AddressList resolve(const std::string& host, std::uint16_t port, bool passive) {
  start_winsock();
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
  AddressList list;
  const int rc =
      ::GetAddrInfoW(widen(host).c_str(), std::to_wstring(port).c_str(), &hints, &list.head);
  if (rc != 0)
    throw Error(error_text(rc));
  return list;
}

// How long one select() may wait: up to `deadline` (none: a slice), at most
// a slice, rounded up so that the last wait is no busy select(0).
timeval slice_until(std::optional<Clock::time_point> deadline) {
  auto wait = std::chrono::microseconds(Socket::kShutdownCheck);
  if (deadline) {
    wait = std::min(wait, std::chrono::ceil<std::chrono::microseconds>(*deadline - Clock::now()));
    wait = std::max(wait, std::chrono::microseconds(0));
  }
  timeval tv{};
  tv.tv_sec = static_cast<long>(wait.count() / 1'000'000);
  tv.tv_usec = static_cast<long>(wait.count() % 1'000'000);
  return tv;
}

// Returns 0 once connected, otherwise the error code (WSAETIMEDOUT when the
// timeout passed first). A refused connection shows in the except set.
int connect_one(SOCKET s, const ADDRINFOW& a, std::chrono::milliseconds timeout) {
  set_blocking(s, false);
  if (::connect(s, a.ai_addr, static_cast<int>(a.ai_addrlen)) == 0)
    return 0;
  if (const int err = ::WSAGetLastError(); err != WSAEWOULDBLOCK)
    return err;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0)
      return WSAETIMEDOUT;
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval tv{};
    tv.tv_sec = static_cast<long>(left.count() / 1'000'000);
    tv.tv_usec = static_cast<long>(left.count() % 1'000'000);
    const int n = ::select(0, nullptr, &writable, &failed, &tv);
    if (n == SOCKET_ERROR)
      return ::WSAGetLastError();
    if (n == 0)
      continue;  // the deadline check above decides
    if (FD_ISSET(s, &writable))
      return 0;
    int err = 0;
    int len = sizeof err;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0)
      return ::WSAGetLastError();
    return err != 0 ? err : WSAECONNREFUSED;
  }
}

void release(NativeSocket& socket, void*& accept_event, void*& cancel_event) {
  if (socket != kNoSocket)
    ::closesocket(native(socket));
  socket = kNoSocket;
  for (void** event : {&accept_event, &cancel_event}) {
    if (*event)
      ::CloseHandle(*event);
    *event = nullptr;
  }
}

int clamp_size(std::size_t size) {
  return static_cast<int>(std::min<std::size_t>(size, INT_MAX));
}

}  // namespace

Socket::Socket(NativeSocket socket) : fd_(socket) {
  if (fd_ != kNoSocket)
    set_blocking(native(fd_), false);
}

Socket::~Socket() {
  close();
}

Socket::Socket(Socket&& other) noexcept
    : fd_(std::exchange(other.fd_, kNoSocket)), shut_(other.shut_.exchange(false)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, kNoSocket);
    shut_ = other.shut_.exchange(false);
  }
  return *this;
}

// Waits until the socket can be read (or written), has failed, or was shut
// down (the next call tells which). Returns 0, WSAETIMEDOUT once `deadline`
// has passed, WSAESHUTDOWN after shutdown(), or the error of select().
int Socket::wait_until(bool writable, std::optional<Clock::time_point> deadline) {
  const SOCKET s = native(fd_);
  for (;;) {
    if (shut_)
      return WSAESHUTDOWN;
    if (deadline && Clock::now() >= *deadline)
      return WSAETIMEDOUT;
    fd_set ready, failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);
    timeval tv = slice_until(deadline);
    const int n =
        ::select(0, writable ? nullptr : &ready, writable ? &ready : nullptr, &failed, &tv);
    if (n == SOCKET_ERROR)
      return ::WSAGetLastError();
    if (n > 0)
      return 0;
  }
}

int Socket::send_all(std::string_view data, std::optional<std::chrono::milliseconds> timeout) {
  if (fd_ == kNoSocket)
    return WSAENOTSOCK;
  std::optional<Clock::time_point> deadline;
  if (timeout)
    deadline = Clock::now() + *timeout;
  while (!data.empty()) {
    if (shut_)
      return WSAESHUTDOWN;
    const int n = ::send(native(fd_), data.data(), clamp_size(data.size()), 0);
    if (n >= 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    const int err = ::WSAGetLastError();
    if (err != WSAEWOULDBLOCK)
      return err;
    if (const int waited = wait_until(true, deadline))
      return waited;
  }
  return 0;
}

Socket::Sent Socket::send_now(std::string_view data) {
  if (fd_ == kNoSocket)
    return {0, WSAENOTSOCK};
  if (shut_)
    return {0, WSAESHUTDOWN};
  Sent sent;
  while (sent.size < data.size()) {
    const int n =
        ::send(native(fd_), data.data() + sent.size, clamp_size(data.size() - sent.size), 0);
    if (n > 0) {
      sent.size += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0) {
      if (const int err = ::WSAGetLastError(); err != WSAEWOULDBLOCK)
        sent.error = err;
    }
    break;
  }
  return sent;
}

Received Socket::receive_now(char* buffer, std::size_t size) {
  if (fd_ == kNoSocket)
    return {Received::Status::failed, 0, WSAENOTSOCK};
  if (shut_)
    return {Received::Status::closed, 0, 0};
  const int n = ::recv(native(fd_), buffer, clamp_size(size), 0);
  if (n > 0)
    return {Received::Status::data, static_cast<std::size_t>(n), 0};
  if (n == 0)
    return {Received::Status::closed, 0, 0};
  const int err = ::WSAGetLastError();
  if (err == WSAEWOULDBLOCK)
    return {Received::Status::timeout, 0, 0};
  if (err == WSAESHUTDOWN)
    return {Received::Status::closed, 0, 0};
  return {Received::Status::failed, 0, err};
}

Received Socket::receive(char* buffer, std::size_t size,
                         std::optional<std::chrono::milliseconds> timeout) {
  if (fd_ == kNoSocket)
    return {Received::Status::failed, 0, WSAENOTSOCK};
  std::optional<Clock::time_point> deadline;
  if (timeout)
    deadline = Clock::now() + *timeout;
  for (;;) {
    const Received r = receive_now(buffer, size);
    if (r.status != Received::Status::timeout)
      return r;
    const int err = wait_until(false, deadline);
    if (err == WSAETIMEDOUT)
      return {Received::Status::timeout, 0, 0};
    if (err == WSAESHUTDOWN)
      return {Received::Status::closed, 0, 0};
    if (err != 0)
      return {Received::Status::failed, 0, err};
  }
}

void Socket::shutdown() {
  if (fd_ == kNoSocket)
    return;
  shut_ = true;
  ::shutdown(native(fd_), SD_BOTH);
}

void Socket::set_send_buffer(std::size_t bytes) {
  if (fd_ == kNoSocket)
    return;
  const int size = clamp_size(bytes);
  ::setsockopt(native(fd_), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&size),
               sizeof size);
}

void Socket::close() {
  if (fd_ != kNoSocket)
    ::closesocket(native(fd_));
  fd_ = kNoSocket;
  shut_ = false;
}

Socket connect(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout) {
  AddressList list = resolve(host, port, false);
  int last_error = WSAEHOSTUNREACH;
  for (ADDRINFOW* a = list.head; a; a = a->ai_next) {
    const SOCKET s = new_socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) {
      last_error = ::WSAGetLastError();
      continue;
    }
    Socket owner(static_cast<NativeSocket>(s));
    last_error = connect_one(s, *a, timeout);
    if (last_error == 0) {
      tune_stream(s);
      return owner;
    }
  }
  if (last_error == WSAETIMEDOUT)
    throw Error("no answer within " + std::to_string(timeout.count()) + " ms");
  throw Error(error_text(last_error));
}

Listener::Listener(const std::string& address, std::uint16_t port) {
  AddressList list = resolve(address, port, true);
  const ADDRINFOW& a = *list.head;
  const SOCKET s = new_socket(a.ai_family, a.ai_socktype, a.ai_protocol);
  if (s == INVALID_SOCKET)
    throw Error(error_text(::WSAGetLastError()));
  fd_ = static_cast<NativeSocket>(s);
  // No other program may take over the port while we listen on it.
  BOOL on = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
  accept_event_ = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  cancel_event_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The system's largest backlog: a burst of connections must not wait out a
  // SYN retry; the server refuses extra clients itself, with a message.
  // WSAEventSelect also makes the socket non-blocking: accept() after the
  // wait must not block when the peer gave up in between.
  if (!accept_event_ || !cancel_event_ ||
      ::bind(s, a.ai_addr, static_cast<int>(a.ai_addrlen)) != 0 || ::listen(s, SOMAXCONN) != 0 ||
      ::WSAEventSelect(s, accept_event_, FD_ACCEPT) != 0) {
    const int err = ::WSAGetLastError();
    release(fd_, accept_event_, cancel_event_);
    throw Error(error_text(err));
  }

  sockaddr_storage bound{};
  int len = sizeof bound;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &len);
  if (bound.ss_family == AF_INET6) {
    port_ = ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  } else {
    port_ = ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  }
}

Listener::~Listener() {
  release(fd_, accept_event_, cancel_event_);
}

// How long the accepting thread waits for a connection's signal before it
// tries accept() again anyway.
constexpr DWORD kAcceptSliceMs = 50;

std::optional<Socket> Listener::accept() {
  const HANDLE events[2] = {cancel_event_, accept_event_};
  for (;;) {
    if (::WaitForSingleObject(cancel_event_, 0) == WAIT_OBJECT_0)
      return std::nullopt;
    const SOCKET s = ::accept(native(fd_), nullptr, nullptr);
    if (s != INVALID_SOCKET) {
      // An accepted socket inherits the listener's event selection; it gets
      // none, and stays non-blocking.
      ::WSAEventSelect(s, nullptr, 0);
      tune_stream(s);
      return Socket(static_cast<NativeSocket>(s));
    }
    const int err = ::WSAGetLastError();
    if (err == WSAEMFILE || err == WSAENOBUFS) {
      // Out of sockets or memory: back off instead of spinning on the
      // pending connection.
      ::Sleep(100);
      continue;
    }
    if (err != WSAEWOULDBLOCK && err != WSAECONNRESET)
      ::Sleep(10);  // a failure that passes; never spin on it
    // Bounded: were a connection's FD_ACCEPT signal ever lost, the
    // connection would still be taken within one slice.
    ::WaitForMultipleObjects(2, events, FALSE, kAcceptSliceMs);
  }
}

void Listener::cancel() {
  ::SetEvent(cancel_event_);
}

}  // namespace vantle::can::tcp
