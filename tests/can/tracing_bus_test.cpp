// The decorator that traces what a transport sends and receives.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "can/trace.hpp"
#include "can/trace_fixture.hpp"

namespace {

using namespace vantle::can;
using trace_test::read_lines;
using trace_test::TempFile;

// A transport that hands frames over when the test says so.
class FakeBus final : public Bus {
 public:
  // Shared by the test and the fake, because the fake itself disappears into the TracingBus.
  // Through it the test sees what reached the transport, makes it refuse, and plays incoming
  // frames by calling receiver.
  struct State {
    std::string channel;
    Receiver receiver;
    bool open = false;
    bool refuse = false;
    std::vector<Frame> sent;
  };
  explicit FakeBus(std::shared_ptr<State> state) : state_(std::move(state)) {}
  void open(const std::string& channel, unsigned, Receiver receiver) override {
    state_->channel = channel;
    state_->receiver = std::move(receiver);
    state_->open = true;
  }
  void send(const Frame& frame) override {
    // Throws before the frame is stored, so sent holds only what the transport took.
    if (state_->refuse)
      throw BusError("refused");
    state_->sent.push_back(frame);
  }
  void close() override { state_->open = false; }
  bool is_open() const override { return state_->open; }

 private:
  std::shared_ptr<State> state_;
};

class TracingBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    trace_ = std::make_shared<TraceFile>(file_.path());
    bus_ = std::make_unique<TracingBus>(std::make_unique<FakeBus>(inner_), trace_);
  }
  // Drops the time stamp, which differs from run to run, and keeps "can0 603#40081000". It reads
  // the file afresh, so it can be called while the trace is open.
  std::vector<std::string> frames_traced() const {
    std::vector<std::string> out;
    for (const auto& line : read_lines(file_.path()))
      out.push_back(line.substr(line.find(')') + 2));
    return out;
  }

  // Declared first and so destroyed last: the bus and the trace are gone before the file is
  // removed.
  TempFile file_{"bus.log"};
  std::shared_ptr<FakeBus::State> inner_ = std::make_shared<FakeBus::State>();
  std::shared_ptr<TraceFile> trace_;
  std::unique_ptr<TracingBus> bus_;
};

TEST_F(TracingBusTest, TracesSendsTheTransportTook) {
  bus_->open("can0", 1000000, [](const Frame&) {});
  EXPECT_EQ(inner_->channel, "can0");
  EXPECT_TRUE(bus_->is_open());
  bus_->send(Frame(0x603, {0x40, 0x08, 0x10, 0x00}));
  inner_->refuse = true;
  EXPECT_THROW(bus_->send(Frame(0x603, {0x60})), BusError);
  // The refused frame is in neither list, so a send is traced only once the transport has accepted
  // it, and the transport's error still reaches the caller.
  EXPECT_EQ(inner_->sent, (std::vector<Frame>{Frame(0x603, {0x40, 0x08, 0x10, 0x00})}));
  EXPECT_EQ(frames_traced(), (std::vector<std::string>{"can0 603#40081000"}));
  bus_->close();
  EXPECT_FALSE(bus_->is_open());
  EXPECT_FALSE(inner_->open);
}

TEST_F(TracingBusTest, TracesReceivesBeforeHandingThemOn) {
  std::vector<Frame> handed_on;
  std::vector<std::vector<std::string>> traced_by_then;
  bus_->open("can1", 0, [&](const Frame& f) {
    handed_on.push_back(f);
    // Takes a copy of the trace at the moment of handing on; a look after both frames could not
    // show which came first, the line or the call.
    traced_by_then.push_back(frames_traced());
  });
  const Frame answer(0x583, {0x43, 0x00, 0x10, 0x00, 0x92, 0x01, 0x02, 0x00});
  const Frame empty(0x083, {});
  // Runs the receiver on the test's own thread, so the two vectors need no lock.
  inner_->receiver(answer);
  inner_->receiver(empty);
  EXPECT_EQ(handed_on, (std::vector<Frame>{answer, empty}));
  ASSERT_EQ(traced_by_then.size(), 2u);
  // The frame being handed on is already in the file: one line at the first call, two at the
  // second.
  EXPECT_EQ(traced_by_then[0], (std::vector<std::string>{"can1 583#4300100092010200"}));
  EXPECT_EQ(traced_by_then[1],
            (std::vector<std::string>{"can1 583#4300100092010200", "can1 083#"}));
}

}  // namespace
