// The answers an SDO transfer takes, in every form the protocol allows, and
// the malformed ones it aborts and raises.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "canopen/errors.hpp"
#include "canopen/sdo_client.hpp"
#include "canopen/sdo_client_fixture.hpp"

namespace vantle::canopen {
namespace {

using sdo_test::Bytes;
using sdo_test::response;
using sdo_test::ScriptedServer;
using sdo_test::SdoTest;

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

}  // namespace
}  // namespace vantle::canopen
