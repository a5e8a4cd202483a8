// SocketCAN: error texts everywhere; traffic where the kernel has SocketCAN
// and a vcan0 interface (ip link add vcan0 type vcan; ip link set vcan0 up).
// The test VM (tests/kernel) also makes the interfaces these tests name for
// the other cases, and fails when any of them is skipped:
//   vcandown   a vcan interface left down;
//   vcanslow   a vcan whose transmit queue holds one frame and frees a slot
//              every 1.3 s (tc qdisc ... tbf rate 100bit burst 16 limit 16);
//   vcanpaced  the same freeing a slot every 64 ms (rate 2kbit).
#include "can/socketcan_bus.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#ifdef __linux__
#include <linux/can.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "can/frame_log.hpp"
#include "support/error_text.hpp"

namespace vantle::can {
namespace {

using testing::FrameLog;
using ::testing::HasSubstr;

const Bus::Receiver ignore = [](const Frame&) {};

std::string open_error(const std::string& channel) {
  SocketCanBus bus;
  try {
    bus.open(channel, 1000000, ignore);
  } catch (const BusError& e) {
    EXPECT_FALSE(bus.is_open());
    return e.what();
  }
  return "(no error)";
}

#ifdef __linux__

// Empty when the kernel offers CAN sockets, otherwise why not.
std::string socketcan_missing() {
  int fd = ::socket(PF_CAN, SOCK_RAW, CAN_RAW);
  if (fd >= 0) {
    ::close(fd);
    return "";
  }
  return std::generic_category().message(errno);
}

TEST(SocketCanBus, WithoutKernelSupportOpenFailsClearly) {
  const std::string missing = socketcan_missing();
  if (missing.empty())
    GTEST_SKIP() << "this kernel has SocketCAN";
  EXPECT_EQ(open_error("can0"), "cannot open SocketCAN interface can0: " + missing);
}

TEST(SocketCanBus, UnknownInterfaceIsNamedInTheError) {
  const std::string missing = socketcan_missing();
  if (!missing.empty())
    GTEST_SKIP() << "no SocketCAN in this kernel: " << missing;
  EXPECT_EQ(open_error("vantlenone0"),
            "cannot open SocketCAN interface vantlenone0: No such device");
  EXPECT_THAT(open_error("an-interface-name-too-long"), HasSubstr("No such device"));
}

TEST(SocketCanBus, EndpointsOnVcan0SeeEachOthersFramesButNotTheirOwn) {
  const std::string missing = socketcan_missing();
  if (!missing.empty())
    GTEST_SKIP() << "no SocketCAN in this kernel: " << missing;
  if (::if_nametoindex("vcan0") == 0)
    GTEST_SKIP() << "no vcan0 interface";

  FrameLog la, lb;
  SocketCanBus a, b;
  a.open("vcan0", 1000000, la.receiver());
  b.open("vcan0", 1000000, lb.receiver());
  const Frame fa(0x123, {1, 2, 3, 4, 5, 6, 7, 8});
  const Frame fb(0x000, {});
  a.send(fa);
  ASSERT_TRUE(lb.wait_for(1));
  b.send(fb);
  ASSERT_TRUE(la.wait_for(1));
  b.send(fa);
  ASSERT_TRUE(la.wait_for(2));
  // An echo of a's own frame would have arrived before b's.
  EXPECT_EQ(la.frames(), (std::vector<Frame>{fb, fa}));
  EXPECT_EQ(lb.frames(), std::vector<Frame>{fa});
  a.close();
  a.close();
  EXPECT_FALSE(a.is_open());
}

// Why a test that needs the interface `name` cannot run here; empty when it can.
std::string missing_interface(const char* name) {
  if (const std::string missing = socketcan_missing(); !missing.empty())
    return "no SocketCAN in this kernel: " + missing;
  if (::if_nametoindex(name) == 0)
    return std::string("no ") + name + " interface";
  return "";
}

TEST(SocketCanBus, AnInterfaceThatIsDownOrNotForCanIsNamedWithWhatIsWrong) {
  if (const auto why = missing_interface("vcandown"); !why.empty())
    GTEST_SKIP() << why;
  EXPECT_EQ(open_error("vcandown"),
            "cannot open SocketCAN interface vcandown: the interface is down (ip link set "
            "vcandown up)");
  EXPECT_EQ(open_error("lo"), "cannot open SocketCAN interface lo: not a CAN interface");
  EXPECT_EQ(socketcan::unavailable(), "");
}

TEST(SocketCanBus, KnowsTheIndexOfTheInterfaceItIsBoundTo) {
  if (const auto why = missing_interface("vcan0"); !why.empty())
    GTEST_SKIP() << why;
  SocketCanBus bus;
  EXPECT_EQ(bus.interface_index(), 0u);
  bus.open("vcan0", 1000000, ignore);
  EXPECT_EQ(bus.interface_index(), ::if_nametoindex("vcan0"));
  bus.close();
  EXPECT_EQ(bus.interface_index(), 0u);
}

// Sends until the kernel's queue refuses a frame for longer than a send
// waits; returns the error and how many frames went out before it.
std::pair<std::string, int> send_until_refused(SocketCanBus& bus, int limit) {
  for (int sent = 0; sent < limit; ++sent) {
    try {
      bus.send(Frame(0x123, {1, 2, 3, 4, 5, 6, 7, static_cast<std::uint8_t>(sent)}));
    } catch (const BusError& e) {
      return {e.what(), sent};
    }
  }
  return {"(no error)", limit};
}

// A real transmit queue held full by a token bucket: the send waits for room
// within its bound, and reports the full queue when none comes in time.
TEST(SocketCanBus, AFullTransmitQueueIsWaitedForWithinItsBoundThenReported) {
  if (const auto why = missing_interface("vcanslow"); !why.empty())
    GTEST_SKIP() << why;
  if (const auto why = missing_interface("vcanpaced"); !why.empty())
    GTEST_SKIP() << why;

  // One frame passes at once, one waits in the queue; the third finds it
  // full, and no room comes within the bound.
  SocketCanBus slow;
  slow.open("vcanslow", 1000000, ignore);
  const auto start = std::chrono::steady_clock::now();
  const auto [error, sent] = send_until_refused(slow, 10);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(error, "cannot send on SocketCAN interface vcanslow: No buffer space available");
  EXPECT_EQ(sent, 2);
  EXPECT_GE(took, socketcan::kFullQueueWait);
  EXPECT_LT(took, std::chrono::seconds(1));

  // Room comes every 64 ms, within the 100 ms a send waits: every frame goes
  // out, each after the one before has left the queue.
  SocketCanBus paced;
  paced.open("vcanpaced", 1000000, ignore);
  const auto [paced_error, paced_sent] = send_until_refused(paced, 6);
  EXPECT_EQ(paced_error, "(no error)");
  EXPECT_EQ(paced_sent, 6);
}

#else

TEST(SocketCanBus, OnlyAvailableOnLinux) {
  EXPECT_EQ(open_error("can0"), "SocketCAN is only available on Linux");
}

#endif

// The write step of send(), fed with the errors a real interface gives: a
// full transmit queue (ENOBUFS, EAGAIN) is waited out within a bound, other
// errors fail at once.
TEST(SocketCanWrite, FullQueueIsRetriedWithinABoundOtherErrorsFailAtOnce) {
  struct Case {
    const char* name;
    std::vector<int> results;  // one per attempt; the last one repeats
    const char* error;         // nullptr: the frame goes out
    std::size_t attempts;      // 0: as many as the bound allows
  };
  const Case cases[] = {
      {"queue full a few times, then room", {ENOBUFS, ENOBUFS, EAGAIN, ENOBUFS, 0}, nullptr, 5},
      {"interrupted", {EINTR, EINTR, 0}, nullptr, 3},
      {"queue stays full", {ENOBUFS}, "No buffer space available", 0},
      {"socket buffer stays full", {EAGAIN}, "Resource temporarily unavailable", 0},
      {"interface down", {ENETDOWN}, "Network is down", 1},
      {"full, then interface down", {ENOBUFS, ENETDOWN}, "Network is down", 2},
  };
  // Ends a retry loop that ignores its bound instead of spinning forever.
  constexpr std::size_t kRunaway = 1'000'000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t attempts = 0;
    const auto attempt = [&] {
      if (++attempts >= kRunaway)
        return EIO;
      return c.results[std::min(attempts, c.results.size()) - 1];
    };
    const auto start = std::chrono::steady_clock::now();
    const std::string error =
        vantle::test::error_text<BusError>([&] { socketcan::write_frame("can0", attempt); });
    const auto took = std::chrono::steady_clock::now() - start;

    if (c.error) {
      EXPECT_EQ(error, std::string("cannot send on SocketCAN interface can0: ") + c.error);
    } else {
      EXPECT_EQ(error, "(no error)");
    }
    if (c.attempts != 0) {
      EXPECT_EQ(attempts, c.attempts);
    } else {
      // Kept trying for the whole bound, and then gave up.
      EXPECT_LT(attempts, kRunaway);
      EXPECT_GE(took, socketcan::kFullQueueWait);
      EXPECT_LT(took, testing::kPatience);
    }
  }
}

TEST(SocketCanBus, SendingWithoutOpeningFails) {
  SocketCanBus bus;
  EXPECT_THROW(bus.send(Frame(0x80, {})), BusError);
  bus.close();
  EXPECT_FALSE(bus.is_open());
}

}  // namespace
}  // namespace vantle::can
