// A sender delivering its own frame (VirtualBus::send_delivering): the frame
// and the answers to it are handed out on the sending thread when the channel
// is idle, in the one order every endpoint sees; otherwise the frame waits
// its turn as with send(). Runs on the virtual clock with wire time off, so
// that every frame is due at once unless a test turns wire time on.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "can/frame_log.hpp"
#include "can/virtual_bus.hpp"
#include "can/wire_time.hpp"
#include "util/clock.hpp"

#ifdef __linux__
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace vantle::can {
namespace {

using testing::eventually;
using testing::kPatience;
using Seen = testing::FrameLog;
using testing::Gate;

constexpr std::uint32_t kRequest = 0x601;
constexpr std::uint32_t kAnswer = 0x581;

std::string fresh_channel() {
  static std::atomic<int> n{0};
  return "vbus-sender" + std::to_string(++n);
}

Frame numbered(std::uint32_t id, unsigned n) {
  return Frame(id, {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)});
}

unsigned number(const Frame& f) {
  return f.data[0] | unsigned(f.data[1]) << 8;
}

#ifdef __linux__
// Whether the thread `tid` of this process sleeps in the kernel (a blocked
// mutex, say), from /proc; false once it has ended.
bool sleeping(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  if (!std::getline(stat, line))
    return false;
  const auto paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'S';
}
#endif

class VirtualBusSenderDelivery : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_shared<VirtualClock>();
    clock_->set_idle_check([] { return VirtualBus::idle(); });
    set_clock(clock_);
    VirtualBus::set_wire_time(false);
  }
  void TearDown() override {
    VirtualBus::set_wire_time(true);
    set_clock(nullptr);
  }

  // Opens `bus` on the test's channel with a receiver that answers every
  // request with an answer of the same number.
  void open_answerer(VirtualBus& bus) {
    bus.open(channel_, 0, [&bus](const Frame& f) {
      if (f.id == kRequest)
        bus.send(numbered(kAnswer, number(f)));
    });
  }

  std::shared_ptr<VirtualClock> clock_;
  const std::string channel_ = fresh_channel();
};

TEST_F(VirtualBusSenderDelivery, RequestAndAnswerAreHandedOutOnTheSenderInOrder) {
  constexpr unsigned kRounds = 50;
  Seen at_watcher, at_requester;
  std::atomic<int> busy_seen{0};
  VirtualBus answerer, watcher, requester;
  open_answerer(answerer);
  watcher.open(channel_, 0, [&, log = at_watcher.receiver()](const Frame& f) {
    // While a frame is in hand the bus is neither idle nor drained.
    if (!VirtualBus::idle() && !VirtualBus::drained())
      ++busy_seen;
    log(f);
  });
  requester.open(channel_, 0, at_requester.receiver());

  for (unsigned i = 0; i < kRounds; ++i) {
    requester.send_delivering(numbered(kRequest, i));
    // Handed out before the send returned, answer included.
    EXPECT_TRUE(VirtualBus::drained()) << i;
    EXPECT_TRUE(VirtualBus::idle()) << i;
  }

  ASSERT_TRUE(at_watcher.wait_for(2 * kRounds));
  ASSERT_TRUE(at_requester.wait_for(kRounds));
  std::vector<Frame> expected_watched, expected_answers;
  for (unsigned i = 0; i < kRounds; ++i) {
    expected_watched.push_back(numbered(kRequest, i));
    expected_watched.push_back(numbered(kAnswer, i));
    expected_answers.push_back(numbered(kAnswer, i));
  }
  EXPECT_EQ(at_watcher.frames(), expected_watched);
  EXPECT_EQ(at_requester.frames(), expected_answers);
  const auto me = std::this_thread::get_id();
  for (const auto& t : at_watcher.threads())
    EXPECT_EQ(t, me);
  for (const auto& t : at_requester.threads())
    EXPECT_EQ(t, me);
  EXPECT_EQ(busy_seen, static_cast<int>(2 * kRounds));
}

TEST_F(VirtualBusSenderDelivery, TwoSendersAtOnceLeaveOneOrderEverywhere) {
  constexpr unsigned kEach = 300;
  constexpr std::uint32_t kOther = 0x182;
  Seen at_first_watcher, at_second_watcher, at_requester, at_other;
  VirtualBus answerer, first_watcher, second_watcher, requester, other;
  open_answerer(answerer);
  first_watcher.open(channel_, 0, at_first_watcher.receiver());
  second_watcher.open(channel_, 0, at_second_watcher.receiver());
  requester.open(channel_, 0, at_requester.receiver());
  other.open(channel_, 0, at_other.receiver());

  std::thread requesting([&] {
    for (unsigned i = 0; i < kEach; ++i)
      requester.send_delivering(numbered(kRequest, i));
  });
  std::thread sending([&] {
    for (unsigned i = 0; i < kEach; ++i)
      other.send_delivering(numbered(kOther, i));
  });
  requesting.join();
  sending.join();

  // Every frame once: the requests, their answers and the other's frames.
  ASSERT_TRUE(at_first_watcher.wait_for(3 * kEach));
  ASSERT_TRUE(at_second_watcher.wait_for(3 * kEach));
  ASSERT_TRUE(eventually([] { return VirtualBus::drained(); }));
  const auto order = at_first_watcher.frames();
  ASSERT_EQ(order.size(), 3 * kEach);
  EXPECT_EQ(at_second_watcher.frames(), order);

  // The senders see the same order, less their own frames.
  const auto without = [&](std::uint32_t id) {
    std::vector<Frame> v;
    for (const auto& f : order) {
      if (f.id != id)
        v.push_back(f);
    }
    return v;
  };
  EXPECT_EQ(at_requester.frames(), without(kRequest));
  EXPECT_EQ(at_other.frames(), without(kOther));

  // Each sender's frames in its order; each answer after its request.
  std::map<std::uint32_t, unsigned> next;
  std::vector<bool> requested(kEach, false);
  for (const auto& f : order) {
    EXPECT_EQ(number(f), next[f.id]++) << std::hex << f.id;
    if (f.id == kRequest)
      requested[number(f)] = true;
    if (f.id == kAnswer) {
      EXPECT_TRUE(requested[number(f)]) << "answer " << number(f) << " before its request";
    }
  }
}

// Who is handing out a frame when another sender asks to deliver its own.
enum class Holder { delivery_thread, other_sender };

class VirtualBusSenderDeliveryWhileHeld : public VirtualBusSenderDelivery,
                                          public ::testing::WithParamInterface<Holder> {};

TEST_P(VirtualBusSenderDeliveryWhileHeld, FrameWaitsItsTurnWithWhoeverDelivers) {
  Gate gate;
  Seen at_watcher;
  VirtualBus gated, watcher, first, second, bystander;
  gated.open(channel_, 0, [&](const Frame& f) {
    if (number(f) == 1)
      gate.pass();
  });
  watcher.open(channel_, 0, at_watcher.receiver());
  first.open(channel_, 0, [](const Frame&) {});
  second.open(channel_, 0, [](const Frame&) {});
  bystander.open(channel_, 0, [](const Frame&) {});

  std::thread holder;
  if (GetParam() == Holder::delivery_thread) {
    first.send(numbered(0x181, 1));
  } else {
    holder = std::thread([&] { first.send_delivering(numbered(0x181, 1)); });
  }
  ASSERT_TRUE(gate.wait_entered());
  // Returns without handing anything out: the channel is someone else's.
  second.send_delivering(numbered(0x182, 2));
  EXPECT_FALSE(VirtualBus::idle());
  EXPECT_FALSE(VirtualBus::drained());
  // Wakes the delivery thread, which must leave the waiting frame alone.
  bystander.close();
  gate.open();

  ASSERT_TRUE(at_watcher.wait_for(2));
  EXPECT_EQ(at_watcher.frames(), (std::vector<Frame>{numbered(0x181, 1), numbered(0x182, 2)}));
  const auto threads = at_watcher.threads();
  EXPECT_EQ(threads[1], threads[0]) << "the waiting frame went another way than the held one";
  EXPECT_NE(threads[1], std::this_thread::get_id());
  if (holder.joinable())
    holder.join();
  EXPECT_TRUE(eventually([] { return VirtualBus::drained(); }));
}

INSTANTIATE_TEST_SUITE_P(Holders, VirtualBusSenderDeliveryWhileHeld,
                         ::testing::Values(Holder::delivery_thread, Holder::other_sender),
                         [](const auto& info) {
                           return info.param == Holder::delivery_thread ? "DeliveryThread"
                                                                        : "OtherSender";
                         });

TEST_F(VirtualBusSenderDelivery, FrameOnTheWireIsLeftToTheDeliveryThread) {
  VirtualBus::set_wire_time(true);
  Seen at_watcher;
  VirtualBus watcher, sender;
  watcher.open(channel_, 0, at_watcher.receiver());
  sender.open(channel_, 0, [](const Frame&) {});
  const Frame frame = numbered(0x181, 7);

  sender.send_delivering(frame);
  EXPECT_TRUE(at_watcher.frames().empty()) << "handed out before its bits had passed";
  EXPECT_FALSE(VirtualBus::drained());
  // Idle once the delivery thread waits on the clock for it.
  ASSERT_TRUE(eventually([] { return VirtualBus::idle(); }));
  clock_->advance(wire_time(frame, kVirtualBusBitrate));

  ASSERT_TRUE(at_watcher.wait_for(1));
  EXPECT_EQ(at_watcher.frames(), std::vector<Frame>{frame});
  EXPECT_NE(at_watcher.threads()[0], std::this_thread::get_id());
  EXPECT_TRUE(eventually([] { return VirtualBus::drained(); }));
}

TEST_F(VirtualBusSenderDelivery, SenderHandsALongBurstOfAnswersBackToTheDeliveryThread) {
  // More than one endpoint may queue: the answers come from a delivering
  // thread, whose sends never wait.
  constexpr unsigned kAnswers = kEndpointQueueFrames + kSenderDeliveryFrames;
  Seen at_watcher;
  VirtualBus answerer, watcher, requester;
  answerer.open(channel_, 0, [&](const Frame& f) {
    if (f.id == kRequest) {
      for (unsigned i = 0; i < kAnswers; ++i)
        answerer.send(numbered(kAnswer, i));
    }
  });
  watcher.open(channel_, 0, at_watcher.receiver());
  requester.open(channel_, 0, [](const Frame&) {});

  requester.send_delivering(numbered(kRequest, 0));

  ASSERT_TRUE(at_watcher.wait_for(1 + kAnswers));
  const auto frames = at_watcher.frames();
  EXPECT_EQ(frames[0], numbered(kRequest, 0));
  for (unsigned i = 0; i < kAnswers; ++i)
    EXPECT_EQ(frames[1 + i], numbered(kAnswer, i));
  // The request and the answers up to the bound on the sender, the rest on
  // the delivery thread.
  const auto threads = at_watcher.threads();
  const auto me = std::this_thread::get_id();
  for (std::size_t i = 0; i < threads.size(); ++i) {
    if (i < kSenderDeliveryFrames) {
      EXPECT_EQ(threads[i], me) << i;
    } else {
      EXPECT_NE(threads[i], me) << i;
    }
  }
  EXPECT_TRUE(eventually([] { return VirtualBus::drained(); }));
}

TEST_F(VirtualBusSenderDelivery, FailingReceiverDoesNotReachTheSender) {
  Seen at_watcher;
  VirtualBus failing, watcher, sender;
  failing.open(channel_, 0, [](const Frame&) { throw std::runtime_error("receiver broke"); });
  watcher.open(channel_, 0, at_watcher.receiver());
  sender.open(channel_, 0, [](const Frame&) {});

  EXPECT_NO_THROW(sender.send_delivering(numbered(0x181, 1)));
  EXPECT_NO_THROW(sender.send_delivering(numbered(0x181, 2)));
  ASSERT_TRUE(at_watcher.wait_for(2));
  EXPECT_EQ(at_watcher.frames(), (std::vector<Frame>{numbered(0x181, 1), numbered(0x181, 2)}));
  EXPECT_TRUE(VirtualBus::drained());
}

#ifdef __linux__
// Linux only: it asks /proc whether the closing thread is blocked.
TEST_F(VirtualBusSenderDelivery, CloseFromAnotherThreadWaitsForTheReceiverOnTheSender) {
  Gate gate;
  Seen at_closing;
  std::atomic<pid_t> closer_tid{0};
  std::atomic<bool> closed{false};
  std::atomic<bool> closed_while_receiving{false};
  VirtualBus closing, sender;
  closing.open(channel_, 0, [&, log = at_closing.receiver()](const Frame& f) {
    log(f);
    gate.pass();
    closed_while_receiving = closed.load();
  });
  sender.open(channel_, 0, [](const Frame&) {});

  std::thread sending([&] { sender.send_delivering(numbered(0x181, 1)); });
  ASSERT_TRUE(gate.wait_entered());
  std::thread closer([&] {
    closer_tid = static_cast<pid_t>(::syscall(SYS_gettid));
    closing.close();
    closed = true;
  });
  // The closer either returns (wrongly) or blocks on the receiver's call.
  EXPECT_TRUE(eventually([&] { return closed || (closer_tid && sleeping(closer_tid)); }));
  EXPECT_FALSE(closed) << "close returned while its receiver still ran";
  gate.open();
  closer.join();
  sending.join();
  EXPECT_FALSE(closed_while_receiving);

  // Closed: later frames pass it by.
  sender.send_delivering(numbered(0x181, 2));
  EXPECT_TRUE(VirtualBus::drained());
  EXPECT_EQ(at_closing.frames(), std::vector<Frame>{numbered(0x181, 1)});
}
#endif

}  // namespace
}  // namespace vantle::can
