/*
 * Carries classic CAN frames between callers and a raw socket bound to one Linux interface. open()
 * checks the interface, binds the socket, creates an eventfd and starts a thread that polls both
 * descriptors and hands accepted frames to the receiver. send() runs on the caller's thread and
 * goes through write_frame(), which retries while the transmit queue is full. close() signals the
 * eventfd, joins the thread and only then closes the descriptors; a non-negative fd_ marks the bus
 * as open. On other systems open() and send() throw.
 */
#include "can/socketcan_bus.hpp"

#include <cerrno>
#include <iostream>
#include <system_error>
#include <thread>
#include <utility>

#include "can/log_throttle.hpp"

#ifdef __linux__
#include <linux/can.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#endif

namespace vantle::can {

// The deadline is tested only after a failed try, so at least one try is made. With a 100 ms wait,
// a full queue at 99 ms brings a 1 ms pause and another try, and a failure at or past 100 ms
// throws.
void socketcan::write_frame(const std::string& channel, const WriteAttempt& attempt) {
  const auto deadline = std::chrono::steady_clock::now() + kFullQueueWait;
  for (;;) {
    const int error = attempt();
    if (error == 0)
      return;
    if (error == EINTR)
      continue;
    const bool full = error == ENOBUFS || error == EAGAIN || error == EWOULDBLOCK;
    if (!full || std::chrono::steady_clock::now() >= deadline) {
      throw BusError("cannot send on SocketCAN interface " + channel + ": " +
                     std::generic_category().message(error));
    }
    std::this_thread::sleep_for(kFullQueuePause);
  }
}

SocketCanBus::~SocketCanBus() {
  close();
}

#ifndef __linux__

std::string socketcan::unavailable() {
  return "SocketCAN is only available on Linux";
}

void SocketCanBus::open(const std::string&, unsigned, Receiver) {
  throw BusError("SocketCAN is only available on Linux");
}
void SocketCanBus::send(const Frame&) {
  throw BusError("SocketCAN is only available on Linux");
}
// Nothing to release, since open() always throws here; the destructor still calls this.
void SocketCanBus::close() {}
void SocketCanBus::receive_loop() {}

#else

namespace {

std::string error_text(int error) {
  return std::generic_category().message(error);
}

}  // namespace

std::string socketcan::unavailable() {
  const int fd = ::socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW);
  if (fd < 0)
    return error_text(errno);
  ::close(fd);
  return "";
}

void SocketCanBus::open(const std::string& channel, unsigned /*bitrate*/, Receiver receiver) {
  if (fd_ >= 0)
    throw BusError("SocketCAN interface " + channel_ + " is already open");
  auto fail = [&](int error) {
    throw BusError("cannot open SocketCAN interface " + channel + ": " + error_text(error));
  };
  // IFNAMSIZ counts the terminating zero, so with its value of 16 a name may have at most 15
  // characters. Other names get the same error number as an unknown interface.
  if (channel.empty() || channel.size() >= IFNAMSIZ)
    fail(ENODEV);

  int fd = ::socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW);
  if (fd < 0)
    fail(errno);
  // The error arrives by value, read from errno before the close() here can overwrite it.
  auto close_and_fail = [&](int error) {
    ::close(fd);
    fail(error);
  };
  const unsigned index = ::if_nametoindex(channel.c_str());
  if (index == 0)
    close_and_fail(errno);
  // The kernel would bind a CAN socket to an interface that is down (every
  // send then fails) and refuses any other kind with a bare ENODEV: say which.
  ifreq request{};
  // The request starts zeroed and the name is shorter than the array, so it stays terminated
  // without copying a zero.
  std::memcpy(request.ifr_name, channel.c_str(), channel.size());
  if (::ioctl(fd, SIOCGIFHWADDR, &request) == 0 && request.ifr_hwaddr.sa_family != ARPHRD_CAN) {
    ::close(fd);
    throw BusError("cannot open SocketCAN interface " + channel + ": not a CAN interface");
  }
  // The previous ioctl wrote into the union that also holds the flags, but ifr_name lies outside
  // it and still names the interface.
  if (::ioctl(fd, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_UP) == 0) {
    ::close(fd);
    throw BusError("cannot open SocketCAN interface " + channel +
                   ": the interface is down (ip link set " + channel + " up)");
  }
  sockaddr_can addr{};
  addr.can_family = AF_CAN;
  addr.can_ifindex = static_cast<int>(index);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    close_and_fail(errno);
  int wake = ::eventfd(0, EFD_CLOEXEC);
  if (wake < 0)
    close_and_fail(errno);

  // Members change only after the system calls above have succeeded, so a failure there leaves the
  // bus closed. The thread starts last because receive_loop() reads these members.
  channel_ = channel;
  index_ = index;
  fd_ = fd;
  wake_fd_ = wake;
  receiver_ = std::move(receiver);
  thread_ = std::thread([this] { receive_loop(); });
}

void SocketCanBus::receive_loop() {
  const int fd = fd_;
  const int wake = wake_fd_;
  // An interface that keeps failing, or a handler that keeps throwing, must
  // not bury the log.
  LogThrottle read_errors("read errors on SocketCAN interface " + channel_);
  LogThrottle handler_failures("CAN receive handler failures");
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      std::cerr << "SocketCAN interface " << channel_ << ": " << error_text(errno) << '\n';
      return;
    }
    // Checked before the CAN socket, so close() ends the loop even while frames keep arriving. The
    // eventfd is never read, so it stays readable once signalled.
    if (p[1].revents != 0)
      return;
    if (p[0].revents == 0)
      continue;

    can_frame raw{};
    ssize_t n = ::read(fd, &raw, sizeof raw);
    if (n < 0) {
      // Errors such as ENETDOWN are reported once per event and cleared by
      // the read; the socket keeps working when the interface comes back.
      if (errno != EINTR && errno != EAGAIN)
        read_errors.log("SocketCAN interface " + channel_ + ": " + error_text(errno));
      continue;
    }
    if (n != static_cast<ssize_t>(sizeof raw))
      continue;
    if (raw.can_id & (CAN_EFF_FLAG | CAN_RTR_FLAG | CAN_ERR_FLAG))
      continue;

    Frame f;
    f.id = static_cast<std::uint16_t>(raw.can_id & CAN_SFF_MASK);
    f.dlc = raw.can_dlc > 8 ? 8 : raw.can_dlc;
    std::memcpy(f.data.data(), raw.data, f.dlc);
    try {
      receiver_(f);
    } catch (const std::exception& e) {
      handler_failures.log(std::string("CAN receive handler failed: ") + e.what());
    }
  }
}

void SocketCanBus::send(const Frame& frame) {
  if (fd_ < 0)
    throw BusError("SocketCAN interface is not open");
  can_frame raw{};
  raw.can_id = frame.id & CAN_SFF_MASK;
  raw.can_dlc = frame.dlc;
  std::memcpy(raw.data, frame.data.data(), frame.dlc);
  const int fd = fd_;
  socketcan::write_frame(channel_, [fd, &raw] {
    // MSG_DONTWAIT: a full socket buffer must not block the sender for
    // longer than write_frame() allows.
    const ssize_t n = ::send(fd, &raw, sizeof raw, MSG_DONTWAIT);
    if (n == static_cast<ssize_t>(sizeof raw))
      return 0;
    // A short write sets no errno, so it is reported as EIO, which write_frame() does not retry.
    return n < 0 ? errno : EIO;
  });
}

void SocketCanBus::close() {
  if (fd_ < 0)
    return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    throw BusError("SocketCAN interface " + channel_ + " closed from its own receive thread");
  }
  const std::uint64_t one = 1;
  while (::write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
  // The thread uses both descriptors until it returns; closing them earlier could let their
  // numbers be reused under it.
  thread_.join();
  ::close(fd_);
  ::close(wake_fd_);
  fd_ = -1;
  wake_fd_ = -1;
  index_ = 0;
  receiver_ = nullptr;
}

#endif

}  // namespace vantle::can
