// Frames that are not the answer a transfer waits for: a late answer to an
// earlier request, another node's traffic, and the grace a silent node costs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "canopen/errors.hpp"
#include "canopen/sdo_client.hpp"
#include "canopen/sdo_client_fixture.hpp"
#include "support/virtual_bus_fixture.hpp"

namespace vantle::canopen {
namespace {

using sdo_test::Bytes;
using sdo_test::response;
using sdo_test::ScriptedServer;
using sdo_test::SdoTest;
using test::FrameTap;

TEST_F(SdoTest, StaleReplyIsNeverTakenForTheNextAnswer) {
  int request = 0;
  ScriptedServer server(channel_, 3, [&](const can::Frame& req) -> std::vector<can::Frame> {
    if (req.data[0] == 0x80)
      return {};
    // First request: silence. Later ones: the true value 0x22.
    if (++request == 1)
      return {};
    return {response(3, {0x4F, 0x00, 0x2F, 0, 0x22, 0, 0, 0})};
  });
  auto node = connect().add_node(3, dictionary_with_domain());
  EXPECT_THROW(node->upload(0x2F00, 0), SdoNoResponseError);
  // The late answer to the first request arrives between the transfers.
  server.send(response(3, {0x4F, 0x00, 0x2F, 0, 0x11, 0, 0, 0}));
  settle();
  EXPECT_EQ(node->upload(0x2F00, 0), Bytes{0x22});
}

/// A slow node: answers its n-th request (aborts from the client aside) with
/// the frame and after the delay that `answers[n]` gives, on the clock.
class DelayedServer {
 public:
  struct Answer {
    Duration delay;
    can::Frame frame;
  };
  DelayedServer(const std::string& channel, int id, std::vector<Answer> answers)
      : id_(id), answers_(std::move(answers)) {
    bus_.open(channel, 1'000'000, [this](const can::Frame& f) {
      if (f.id != 0x600 + id_ || f.data[0] == 0x80)
        return;
      std::lock_guard lock(mutex_);
      requests_.push_back(clock().now());
      if (requests_.size() > answers_.size())
        return;
      const Answer a = answers_[requests_.size() - 1];
      timers_.push_back(clock().start_timer(
          a.delay, [this, a] { bus_.send(a.frame); }, false));
    });
  }
  ~DelayedServer() {
    // Timers first: their callbacks use the bus.
    std::vector<std::unique_ptr<Timer>> timers;
    {
      std::lock_guard lock(mutex_);
      timers.swap(timers_);
    }
    timers.clear();
    bus_.close();
  }
  /// When each request arrived.
  std::vector<TimePoint> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  int id_;
  std::vector<Answer> answers_;
  mutable std::mutex mutex_;
  std::vector<TimePoint> requests_;
  std::vector<std::unique_ptr<Timer>> timers_;
  can::VirtualBus bus_;
};

// The first request is answered 0.7 s late, after its 0.5 s timeout; the
// second is answered 0.3 s after it arrives. The second transfer must get its
// own answer, whatever object the late one names.
struct LateAnswerCase {
  const char* name;
  std::uint16_t second_index;
  can::Frame second_answer;
  std::optional<std::uint32_t> second_abort;  // the abort the caller sees, if any
};

void PrintTo(const LateAnswerCase& c, std::ostream* os) {
  *os << c.name;
}

class SdoLateAnswerTest : public SdoTest, public ::testing::WithParamInterface<LateAnswerCase> {};

TEST_P(SdoLateAnswerTest, IsDrainedBeforeTheNextTransfer) {
  const auto& c = GetParam();
  DelayedServer server(channel_, 3,
                       {{seconds(0.7), response(3, {0x60, 0x00, 0x2F, 0, 0, 0, 0, 0})},
                        {seconds(0.3), c.second_answer}});
  auto node = connect().add_node(3, dictionary_with_domain());
  const auto start = clock_->now();
  const Bytes value{0x01};
  EXPECT_THROW(node->download(0x2F00, 0, value), SdoNoResponseError);
  try {
    node->download(c.second_index, 0, value);
    EXPECT_FALSE(c.second_abort) << "the refusal was taken for success";
  } catch (const SdoAbortError& e) {
    ASSERT_TRUE(c.second_abort) << e.what();
    EXPECT_EQ(e.code(), *c.second_abort);
  }
  // The second request waited for the late answer, and not a moment longer:
  // the first request, the late answer and the second request took the wire
  // one after another.
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const can::Frame first(0x603, {0x2F, 0x00, 0x2F, 0, 0x01, 0, 0, 0});
  const can::Frame late = response(3, {0x60, 0x00, 0x2F, 0, 0, 0, 0, 0});
  const can::Frame second(
      0x603, {0x2F, static_cast<std::uint8_t>(c.second_index & 0xFF), 0x2F, 0, 0x01, 0, 0, 0});
  EXPECT_EQ(requests[1] - start,
            seconds(0.7) + test::on_wire(first) + test::on_wire(late) + test::on_wire(second));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SdoLateAnswerTest,
    ::testing::Values(LateAnswerCase{"SameObjectRefused", 0x2F00,
                                     response(3, {0x80, 0x00, 0x2F, 0, 0x30, 0x00, 0x09, 0x06}),
                                     0x06090030u},
                      LateAnswerCase{"OtherObjectAccepted", 0x2F01,
                                     response(3, {0x60, 0x01, 0x2F, 0, 0, 0, 0, 0}), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SdoTest, SilentNodeDelaysTheNextTransferByOneTimeoutAtMost) {
  auto& sim = add_sim_node(3);
  auto node = connect().add_node(3, vantle_dictionary());
  sim.set_powered(false);
  const auto start = clock_->now();
  const auto timeout = seconds(sdo_timeout());
  EXPECT_THROW(node->read("StatusWord"), SdoNoResponseError);
  EXPECT_EQ(clock_->now() - start, timeout);
  // No late answer comes: the next transfer starts once the grace has passed.
  EXPECT_THROW(node->read("StatusWord"), SdoNoResponseError);
  EXPECT_EQ(clock_->now() - start, 3 * timeout);
  // A node object made afresh for the same node shares the channel and its grace.
  auto again = network_->add_node(3, vantle_dictionary());
  sim.set_powered(true);
  FrameTap tap(channel_);
  const auto before = clock_->now();
  EXPECT_NO_THROW(again->read("StatusWord"));
  // The grace, then one round trip on the wire.
  const auto request = tap.with_id(0x603), answer = tap.with_id(0x583);
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(clock_->now() - before,
            timeout + test::on_wire(request.back().frame) + test::on_wire(answer.back().frame));
}

TEST_F(SdoTest, FramesOfOtherNodesAreIgnored) {
  ScriptedServer other(channel_, 4, [](const can::Frame&) { return std::vector<can::Frame>{}; });
  ScriptedServer server(channel_, 3, [&](const can::Frame& req) -> std::vector<can::Frame> {
    if (req.data[0] == 0x80)
      return {};
    // Node 4 chatters on its own response identifier just before node 3 answers.
    other.send(response(4, {0x4F, 0x00, 0x2F, 0, 0x44, 0, 0, 0}));
    return {response(3, {0x4F, 0x00, 0x2F, 0, 0x33, 0, 0, 0})};
  });
  auto node = connect().add_node(3, dictionary_with_domain());
  EXPECT_EQ(node->upload(0x2F00, 0), Bytes{0x33});
}

}  // namespace
}  // namespace vantle::canopen
