// The SDO client against the simulated node and against a scripted server
// that answers whatever a test needs, malformed answers included.
#include "canopen/sdo_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <optional>

#include "canopen/errors.hpp"
#include "support/virtual_bus_fixture.hpp"

namespace vantle::canopen {
namespace {

using test::FrameTap;
using test::VirtualBusTest;
using Bytes = std::vector<std::uint8_t>;

/// A node of our own making: answers each request on 0x600+id with the
/// frames `script` returns.
class ScriptedServer {
 public:
  using Script = std::function<std::vector<can::Frame>(const can::Frame& request)>;
  ScriptedServer(const std::string& channel, int id, Script script)
      : id_(id), script_(std::move(script)) {
    bus_.open(channel, 1'000'000, [this](const can::Frame& f) {
      if (f.id != 0x600 + id_)
        return;
      requests.push_back(f);
      for (const auto& r : script_(f))
        bus_.send(r);
    });
  }
  void send(const can::Frame& f) { bus_.send(f); }
  std::vector<can::Frame> requests;  // read only once the bus is idle

 private:
  int id_;
  Script script_;
  can::VirtualBus bus_;
};

can::Frame response(int id, std::initializer_list<std::uint8_t> bytes) {
  return can::Frame(static_cast<std::uint32_t>(0x580 + id), bytes);
}

class SdoTest : public VirtualBusTest {
 protected:
  // A dictionary with a domain big enough for long segmented transfers.
  static std::shared_ptr<const ObjectDictionary> dictionary_with_domain() {
    auto od = std::make_shared<ObjectDictionary>(*vantle_dictionary());
    Object o;
    o.index = 0x2F00;
    o.name = "Blob";
    o.type = ObjectType::Var;
    Variable v;
    v.index = 0x2F00;
    v.name = v.full_name = "Blob";
    v.type = DataType::Domain;
    v.access = Access::ReadWrite;
    o.entries[0] = v;
    od->add(o);
    return od;
  }
};

TEST_F(SdoTest, ExpeditedWritesAndReadsBack) {
  add_sim_node(3);
  auto node = connect().add_node(3, vantle_dictionary());
  node->write("ControlWord", std::uint64_t{0x000F});
  EXPECT_EQ(std::get<std::uint64_t>(node->read("ControlWord")), 0x000Fu);
  node->write("SetModeOfOperation", std::int64_t{-3});
  EXPECT_EQ(std::get<std::int64_t>(node->read("SetModeOfOperation")), -3);
  EXPECT_EQ(nodes_[0]->writes().back(),
            (sim::SimNode::Write{nodes_[0]->dictionary().at("SetModeOfOperation").index, 0,
                                 Bytes{0xFD}}));
}

TEST_F(SdoTest, SegmentedTransfersKeepEveryByteBothWays) {
  add_sim_node(3, dictionary_with_domain());
  auto node = connect().add_node(3, dictionary_with_domain());
  // Sizes around segment boundaries, and past the 255 that a one-byte size
  // counter would wrap at.
  for (std::size_t size : {5u, 7u, 8u, 14u, 15u, 255u, 256u, 257u, 1000u, 4099u}) {
    Bytes data(size);
    std::iota(data.begin(), data.end(), static_cast<std::uint8_t>(size));
    node->download(0x2F00, 0, data);
    EXPECT_EQ(nodes_[0]->raw(0x2F00, 0), data) << size;
    EXPECT_EQ(node->upload(0x2F00, 0), data) << size;
  }
}

TEST_F(SdoTest, AbortCodesArriveIntact) {
  add_sim_node(3);
  auto node = connect().add_node(3, vantle_dictionary());
  struct Case {
    std::function<void()> call;
    std::uint32_t code;
  } cases[] = {
      {[&] { node->upload(0x5555, 0); }, 0x06020000},
      {[&] { node->upload(0x1018, 0x42); }, 0x06090011},
      {[&] { node->write(0x1000, 0, std::uint64_t{1}); }, 0x06010002},
      {[&] {
         node->download(0x1017, 0, Bytes{1, 2, 3, 4});
       },
       0x06070012},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(c.call, ::testing::Throws<SdoAbortError>(::testing::AllOf(
                            ::testing::Property("code", &SdoAbortError::code, c.code),
                            ::testing::Property("node", &SdoAbortError::node, 3))))
        << "code " << std::hex << c.code;
  }
}

TEST_F(SdoTest, SilenceBecomesNoResponseAfterTheTimeoutAndTheClientAborts) {
  auto& sim = add_sim_node(3);
  auto node = connect().add_node(3, vantle_dictionary());
  FrameTap tap(channel_);
  sim.set_powered(false);
  const auto before = clock_->now();
  EXPECT_THROW(node->read("StatusWord"), SdoNoResponseError);
  EXPECT_EQ(clock_->now() - before, seconds(sdo_timeout()));
  settle();
  const auto sent = tap.with_id(0x603);
  ASSERT_EQ(sent.size(), 2u);  // the request, then the abort
  EXPECT_EQ(sent[1].frame.data[0], 0x80);
  EXPECT_EQ(sent[1].frame.data[4] | sent[1].frame.data[5] << 8 | sent[1].frame.data[6] << 16 |
                sent[1].frame.data[7] << 24,
            0x05040000);
}

TEST_F(SdoTest, VanishedBusIsDeviceUnavailable) {
  add_sim_node(3);
  auto node = connect().add_node(3, vantle_dictionary());
  can::VirtualBus::set_channel_down(channel_, true);
  EXPECT_THROW(node->read("StatusWord"), DeviceUnavailableError);
  EXPECT_THROW(node->write("ControlWord", std::uint64_t{6}), DeviceUnavailableError);
  can::VirtualBus::set_channel_down(channel_, false);
  EXPECT_NO_THROW(node->read("StatusWord"));
}

TEST_F(SdoTest, UnconnectedNetworkFailsAsUnavailable) {
  canopen::Network net([](const std::string&) { return std::make_unique<can::VirtualBus>(); });
  auto node = net.add_node(3, vantle_dictionary());
  EXPECT_THROW(node->read("StatusWord"), DeviceUnavailableError);
  EXPECT_THROW(net.scanner().search(), DeviceUnavailableError);
  EXPECT_THROW(net.reset_node(0), DeviceUnavailableError);
}

struct MalformedCase {
  const char* name;
  bool upload;
  // Answers to the requests of one transfer, in order.
  std::vector<std::vector<std::uint8_t>> answers;
  std::uint32_t abort_sent;
  // Then this many upload segments of 7 bytes, and a last one.
  std::size_t more_segments = 0;
};

void PrintTo(const MalformedCase& c, std::ostream* os) {
  *os << c.name;
}

/// An upload segment answer of 7 bytes, with the request's toggle bit.
can::Frame segment_answer(const can::Frame& request, bool last) {
  std::vector<std::uint8_t> data(8, 0x5A);
  data[0] = static_cast<std::uint8_t>((request.data[0] & 0x10) | (last ? 1 : 0));
  return can::Frame(0x583, data);
}

/// A transport to one scripted node that answers within send(): no thread
/// and no wire time, so that a transfer of some 150,000 segments takes well
/// under a second.
class DirectBus final : public can::Bus {
 public:
  struct Server {
    ScriptedServer::Script script;
    std::vector<can::Frame> requests;
  };
  explicit DirectBus(std::shared_ptr<Server> server) : server_(std::move(server)) {}
  void open(const std::string&, unsigned, Receiver receiver) override {
    receiver_ = std::move(receiver);
  }
  void send(const can::Frame& f) override {
    server_->requests.push_back(f);
    for (const auto& answer : server_->script(f))
      receiver_(answer);
  }
  void close() override { receiver_ = nullptr; }
  bool is_open() const override { return receiver_ != nullptr; }

 private:
  std::shared_ptr<Server> server_;
  Receiver receiver_;
};

class SdoMalformedTest : public SdoTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(SdoMalformedTest, IsAbortedAndRaised) {
  const auto& c = GetParam();
  std::size_t n = 0;
  auto server = std::make_shared<DirectBus::Server>();
  server->script = [&](const can::Frame& req) -> std::vector<can::Frame> {
    if (req.id != 0x603 || req.data[0] == 0x80)
      return {};
    if (n < c.answers.size())
      return {can::Frame(0x583, c.answers[n++])};
    if (n < c.answers.size() + c.more_segments + 1) {
      const bool last = ++n == c.answers.size() + c.more_segments + 1;
      return {segment_answer(req, last)};
    }
    return {};
  };
  Network net([server](const std::string&) { return std::make_unique<DirectBus>(server); });
  net.connect(channel_);
  auto node = net.add_node(3, dictionary_with_domain());
  EXPECT_THAT(
      [&] {
        if (c.upload) {
          node->upload(0x2F00, 0);
        } else {
          node->download(0x2F00, 0, Bytes(10, 0xAA));
        }
      },
      ::testing::Throws<SdoProtocolError>(
          ::testing::Property("code", &SdoProtocolError::code, c.abort_sent)))
      << "accepted " << c.name;
  ASSERT_FALSE(server->requests.empty());
  const auto& last = server->requests.back();
  EXPECT_EQ(last.data[0], 0x80) << "no abort sent for " << c.name;
  EXPECT_EQ(
      std::uint32_t(last.data[4] | last.data[5] << 8 | last.data[6] << 16 | last.data[7] << 24),
      c.abort_sent);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SdoMalformedTest,
    ::testing::Values(
        MalformedCase{
            "download answer to an upload", true, {{0x60, 0x00, 0x2F, 0, 0, 0, 0, 0}}, 0x05040001},
        MalformedCase{
            "answer for another index", true, {{0x4F, 0x01, 0x2F, 0, 1, 0, 0, 0}}, 0x08000000},
        MalformedCase{
            "answer for another subindex", false, {{0x60, 0x00, 0x2F, 1, 0, 0, 0, 0}}, 0x08000000},
        MalformedCase{"upload toggle bit not alternated",
                      true,
                      {{0x41, 0x00, 0x2F, 0, 14, 0, 0, 0},
                       {0x00, 1, 2, 3, 4, 5, 6, 7},
                       {0x00, 1, 2, 3, 4, 5, 6, 7}},
                      0x05030000},
        MalformedCase{"download toggle bit not alternated",
                      false,
                      {{0x60, 0x00, 0x2F, 0, 0, 0, 0, 0}, {0x30, 0, 0, 0, 0, 0, 0, 0}},
                      0x05030000},
        MalformedCase{"more data than announced",
                      true,
                      {{0x41, 0x00, 0x2F, 0, 3, 0, 0, 0}, {0x01, 1, 2, 3, 4, 5, 6, 7}},
                      0x06070010},
        MalformedCase{"less data than announced",
                      true,
                      {{0x41, 0x00, 0x2F, 0, 20, 0, 0, 0}, {0x01, 1, 2, 3, 4, 5, 6, 7}},
                      0x06070010},
        MalformedCase{"announced size beyond reason",
                      true,
                      {{0x41, 0x00, 0x2F, 0, 0, 0, 0, 0x40}},
                      0x05040005},
        MalformedCase{"upload without a size past 1 MiB",
                      true,
                      {{0x40, 0x00, 0x2F, 0, 0, 0, 0, 0}},
                      0x05040005,
                      kMaxUploadSize / 7 + 1},
        // Each with the toggle bit the client expects, so that only the
        // command specifier is wrong; a third answer would end the transfer.
        MalformedCase{"upload segment answer to a download segment",
                      false,
                      {{0x60, 0x00, 0x2F, 0, 0, 0, 0, 0},
                       {0x00, 0, 0, 0, 0, 0, 0, 0},
                       {0x30, 0, 0, 0, 0, 0, 0, 0}},
                      0x05040001},
        MalformedCase{"download segment answer to an upload segment",
                      true,
                      {{0x41, 0x00, 0x2F, 0, 14, 0, 0, 0},
                       {0x20, 1, 2, 3, 4, 5, 6, 7},
                       {0x11, 8, 9, 10, 11, 12, 13, 14}},
                      0x05040001}),
    [](const auto& info) {
      std::string s = info.param.name;
      for (auto& ch : s) {
        if (!std::isalnum(static_cast<unsigned char>(ch)))
          ch = '_';
      }
      return s;
    });

// Frames on the answer's identifier that are not 8 bytes long are no SDO
// answers: another device's traffic or a stray frame must not end a transfer
// that its real answer completes.
TEST_F(SdoTest, FramesOfOtherLengthsOnTheAnswerIdentifierAreNotTakenForTheAnswer) {
  ScriptedServer server(channel_, 3, [&](const can::Frame& req) -> std::vector<can::Frame> {
    if (req.data[0] == 0x80)
      return {};
    return {can::Frame(0x583, {}), can::Frame(0x583, {0x4F, 0x00, 0x2F, 0x00}),
            can::Frame(0x583, {0x60, 0x00, 0x2F, 0x00, 0, 0, 0}),
            response(3, {0x4F, 0x00, 0x2F, 0, 0x22, 0, 0, 0})};
  });
  auto node = connect().add_node(3, dictionary_with_domain());
  EXPECT_EQ(node->upload(0x2F00, 0), Bytes{0x22});
}

// Upload answers in every form the protocol allows; the simulated node
// always gives the size, so a scripted server gives the others.
struct UploadFormCase {
  const char* name;
  std::vector<std::vector<std::uint8_t>> answers;
  Bytes value;
};

TEST_F(SdoTest, UploadTakesEveryAnswerForm) {
  const std::vector<UploadFormCase> cases = {
      {"expedited, size 1", {{0x4F, 0x00, 0x2F, 0, 0x11, 0x22, 0x33, 0x44}}, {0x11}},
      {"expedited, size 3", {{0x47, 0x00, 0x2F, 0, 0x11, 0x22, 0x33, 0x44}}, {0x11, 0x22, 0x33}},
      {"expedited, size 4",
       {{0x43, 0x00, 0x2F, 0, 0x11, 0x22, 0x33, 0x44}},
       {0x11, 0x22, 0x33, 0x44}},
      {"expedited without a size: all four bytes",
       {{0x42, 0x00, 0x2F, 0, 0x11, 0x22, 0x33, 0x44}},
       {0x11, 0x22, 0x33, 0x44}},
      {"segmented without a size",
       {{0x40, 0x00, 0x2F, 0, 0, 0, 0, 0},
        {0x00, 1, 2, 3, 4, 5, 6, 7},
        {0x19, 8, 9, 10, 0, 0, 0, 0}},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"segmented with a size",
       {{0x41, 0x00, 0x2F, 0, 3, 0, 0, 0}, {0x09, 1, 2, 3, 0, 0, 0, 0}},
       {1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t n = 0;
    ScriptedServer server(channel_, 3, [&](const can::Frame& req) -> std::vector<can::Frame> {
      if (req.data[0] == 0x80 || n >= c.answers.size())
        return {};
      return {can::Frame(0x583, c.answers[n++])};
    });
    auto node = connect().add_node(3, dictionary_with_domain());
    EXPECT_EQ(node->upload(0x2F00, 0), c.value);
    settle();
    EXPECT_EQ(n, c.answers.size());
  }
}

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

TEST_F(SdoTest, SetAndClearBitAreOneUploadAndOneDownload) {
  auto& sim = add_sim_node(3);
  auto node = connect().add_node(3, vantle_dictionary());
  node->write("ControlWord", std::uint64_t{0x0006});
  sim.clear_writes();
  node->set_bit("ControlWord", 8);
  node->clear_bit("ControlWord", 1);
  EXPECT_EQ(std::get<std::uint64_t>(node->read("ControlWord")), 0x0104u);
  ASSERT_EQ(sim.writes().size(), 2u);
  EXPECT_THROW(node->set_bit("ControlWord", 16), ValueError);
}

TEST_F(SdoTest, NamesTheDictionaryLacksFailBeforeTheBus) {
  add_sim_node(3);
  auto node = connect().add_node(3, vantle_dictionary());
  EXPECT_THROW(node->read("NoSuchThing"), ObjectNotFoundError);
  EXPECT_THROW(node->write("Alpha.NoSuchSub", std::int64_t{1}), ObjectNotFoundError);
}

TEST_F(SdoTest, RealsWrittenToIntegersRoundHalfToEvenAndRangeIsChecked) {
  add_sim_node(3);
  auto node = connect().add_node(3, vantle_dictionary());
  node->write("TargetVelocity", 2.5);
  EXPECT_EQ(std::get<std::int64_t>(node->read("TargetVelocity")), 2);
  node->write("TargetVelocity", -3.5);
  EXPECT_EQ(std::get<std::int64_t>(node->read("TargetVelocity")), -4);
  EXPECT_THROW(node->write("SetModeOfOperation", 300.0), ValueError);
}

}  // namespace
}  // namespace vantle::canopen
