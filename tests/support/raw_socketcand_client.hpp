// A socketcand client speaking the protocol by hand over a loopback socket,
// for tests that play a hostile or careless client.
#pragma once

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

#include "can/socketcand_protocol.hpp"
#include "can/tcp.hpp"

namespace vantle::test {

class RawSocketcandClient {
 public:
  /// How long next() and closed_by_server() wait.
  static constexpr std::chrono::milliseconds kPatience{10000};

  /// Connects to the server on 127.0.0.1:`port`. A small `receive_buffer`
  /// (bytes) makes a client that never reads fill up soon. Throws when the
  /// connection fails.
  explicit RawSocketcandClient(std::uint16_t port, int receive_buffer = 0) {
#if defined(_WIN32)
    WSADATA winsock;
    ::WSAStartup(MAKEWORD(2, 2), &winsock);  // counted: as often as anyone likes
    const SOCKET fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd == INVALID_SOCKET)
      throw std::runtime_error("socket failed");
    const auto* buffer_size = reinterpret_cast<const char*>(&receive_buffer);
#else
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
      throw std::runtime_error("socket failed");
    const int* buffer_size = &receive_buffer;
#endif
    if (receive_buffer > 0)
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, buffer_size, sizeof receive_buffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
#if defined(_WIN32)
      ::closesocket(fd);
#else
      ::close(fd);
#endif
      throw std::runtime_error("connect failed");
    }
    // Non-blocking on Windows from here: connected first, as Socket wants.
    socket_ = can::tcp::Socket(static_cast<can::tcp::NativeSocket>(fd));
  }

  void send(const std::string& text) {
    socket_.send_all(text, std::chrono::milliseconds(2000));
  }

  /// The next message; empty when none comes within `patience` or the server
  /// closed.
  std::string next(std::chrono::milliseconds patience = kPatience) {
    char buf[512];
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
      if (auto m = reader_.next())
        return *m;
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0)
        return "";
      auto r = socket_.receive(buf, sizeof buf, left);
      if (r.status != can::tcp::Received::Status::data)
        return "";
      reader_.feed(std::string_view(buf, r.size));
    }
  }

  /// Greeting, bus and (if asked) raw mode; false when any step is refused.
  bool join(const std::string& bus, bool raw) {
    if (next() != "< hi >")
      return false;
    send("< open " + bus + " >");
    if (next() != "< ok >")
      return false;
    if (!raw)
      return true;
    send("< rawmode >");
    return next() == "< ok >";
  }

  /// True once the server has closed the connection (whatever it still sent
  /// is read and dropped); false when it stays open for kPatience.
  bool closed_by_server() {
    char buf[65536];
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0)
        return false;
      auto r = socket_.receive(buf, sizeof buf, left);
      if (r.status == can::tcp::Received::Status::closed ||
          r.status == can::tcp::Received::Status::failed)
        return true;
      if (r.status == can::tcp::Received::Status::timeout)
        return false;
    }
  }

  void close() {
    socket_.close();
  }
  can::tcp::Socket& socket() {
    return socket_;
  }

 private:
  can::tcp::Socket socket_;
  can::socketcand::MessageReader reader_;
};

/// An expedited SDO upload of index:subindex from node `node`, spoken by
/// hand through `raw` (joined to its bus in raw mode): nothing of the
/// program's own client or CANopen stack is involved. The value holds the
/// bytes the answer's size bits count; nullopt when no answer comes.
inline std::optional<std::uint32_t> independent_sdo_read(RawSocketcandClient& raw, int node,
                                                         int index, int subindex) {
  char request[64];
  std::snprintf(request, sizeof request, "< send %03X 8 40 %02X %02X %02X 00 00 00 00 >",
                0x600 + node, index & 0xFF, index >> 8, subindex);
  raw.send(request);
  char answer[16];
  std::snprintf(answer, sizeof answer, "< frame %03X ", 0x580 + node);
  for (int i = 0; i < 100; ++i) {
    const std::string m = raw.next();
    if (m.empty())
      return std::nullopt;
    if (!m.starts_with(answer))
      continue;
    // "< frame 583 SECONDS.MICROS 4Bxxxxxx DDDD... >"
    const auto data = m.substr(m.rfind(' ', m.size() - 3) + 1, 16);
    const auto command = std::stoul(data.substr(0, 2), nullptr, 16);
    if ((command & 0xE3) != 0x43)
      return std::nullopt;  // an abort, or not expedited
    const int bytes = 4 - static_cast<int>((command >> 2) & 3);
    std::uint32_t v = 0;
    for (int b = bytes - 1; b >= 0; --b)
      v = v << 8 | static_cast<std::uint32_t>(std::stoul(data.substr(8 + 2 * b, 2), nullptr, 16));
    return v;
  }
  return std::nullopt;
}

}  // namespace vantle::test
