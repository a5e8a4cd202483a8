// Expedited SDO round trips: on the in-process bus against a simulated node,
// with wire time (1 Mbit/s, the bound a real bus sets) and without (the
// software alone); over TCP through the vantle-sim program without wire
// time; and over TCP against the leanest peer there can be, which answers in
// the benchmark itself: the floor for vantle-sim on the same machine.
//
// Then the same round trips when the processor is busy (two busy loops the
// benchmark runs itself) and beside 16 clients flooding vantle-sim's bus:
// their median, 99th percentile and maximum, in milliseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "can/socketcand_protocol.hpp"
#include "can/socketcand_server.hpp"
#include "can/tcp.hpp"
#include "can/virtual_bus.hpp"
#include "canopen/eds.hpp"
#include "canopen/errors.hpp"
#include "canopen/network.hpp"
#include "link/bus_choice.hpp"
#include "sim/device/sim_node.hpp"
#include "sim/vantle/vantle_firmware.hpp"
#include "support/child_process.hpp"
#include "support/flooder.hpp"

namespace {

using namespace vantle;

// Wire time as the benchmark's argument says, for as long as it runs.
class WireTime {
 public:
  explicit WireTime(const benchmark::State& state) : was_(can::VirtualBus::wire_time_on()) {
    can::VirtualBus::set_wire_time(state.range(0) != 0);
  }
  ~WireTime() { can::VirtualBus::set_wire_time(was_); }
  WireTime(const WireTime&) = delete;
  WireTime& operator=(const WireTime&) = delete;

 private:
  bool was_;
};

// Times each round trip, for the median and the 90th percentile: the mean
// hides how often a wake-up comes late.
class RoundTripTimes {
 public:
  using Clock = std::chrono::steady_clock;

  template <typename Fn>
  void time(Fn&& fn) {
    const auto start = Clock::now();
    fn();
    samples_.push_back(Clock::now() - start);
  }

  // Adds the counters median_us and p90_us to `state`.
  void report(benchmark::State& state) {
    if (samples_.empty())
      return;
    std::sort(samples_.begin(), samples_.end());
    const auto at = [&](double fraction) {
      const auto i = static_cast<std::size_t>(fraction * static_cast<double>(samples_.size() - 1));
      return std::chrono::duration<double, std::micro>(samples_[i]).count();
    };
    state.counters["median_us"] = at(0.5);
    state.counters["p90_us"] = at(0.9);
  }

  // Adds median_ms, p99_ms, max_ms and within_20ms_% to `state`.
  void report_slow(benchmark::State& state) {
    if (samples_.empty())
      return;
    std::sort(samples_.begin(), samples_.end());
    const auto ms = [&](double fraction) {
      const auto i = static_cast<std::size_t>(fraction * static_cast<double>(samples_.size() - 1));
      return std::chrono::duration<double, std::milli>(samples_[i]).count();
    };
    state.counters["median_ms"] = ms(0.5);
    state.counters["p99_ms"] = ms(0.99);
    state.counters["max_ms"] = ms(1.0);
    const auto within =
        std::upper_bound(samples_.begin(), samples_.end(), std::chrono::milliseconds(20)) -
        samples_.begin();
    state.counters["within_20ms_%"] =
        100.0 * static_cast<double>(within) / static_cast<double>(samples_.size());
  }

 private:
  std::vector<Clock::duration> samples_;
};

void report_rate(benchmark::State& state) {
  state.counters["round_trips/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ExpeditedUploadInProcess(benchmark::State& state) {
  const WireTime wire(state);
  auto od = std::make_shared<const canopen::ObjectDictionary>(canopen::import_eds("vantle4.eds"));
  sim::SimNode sim(od, 3, "bench", sim::attach_firmware);
  canopen::Network net([](const std::string&) { return std::make_unique<can::VirtualBus>(); });
  net.connect("bench");
  auto node = net.add_node(3, od);
  const auto& var = od->at("StatusWord");
  for (auto _ : state)
    benchmark::DoNotOptimize(node->upload(var.index, var.subindex));
  report_rate(state);
}
BENCHMARK(BM_ExpeditedUploadInProcess)->ArgName("wire_time")->Arg(0)->Arg(1)->UseRealTime();

void BM_ExpeditedDownloadInProcess(benchmark::State& state) {
  const WireTime wire(state);
  auto od = std::make_shared<const canopen::ObjectDictionary>(canopen::import_eds("vantle4.eds"));
  sim::SimNode sim(od, 3, "bench-dl", sim::attach_firmware);
  canopen::Network net([](const std::string&) { return std::make_unique<can::VirtualBus>(); });
  net.connect("bench-dl");
  auto node = net.add_node(3, od);
  const auto& var = od->at("ControlWord");
  const std::vector<std::uint8_t> data{0x0F, 0x00};
  for (auto _ : state)
    node->download(var.index, var.subindex, data);
  report_rate(state);
}
BENCHMARK(BM_ExpeditedDownloadInProcess)->ArgName("wire_time")->Arg(0)->Arg(1)->UseRealTime();

void BM_ExpeditedUploadThroughVantleSim(benchmark::State& state) {
  test::ChildProcess server({VANTLE_SIM_PATH, "--port", "0", "--no-wire-time"});
  const std::string port = std::to_string(test::announced_port(server));
  canopen::Network net(link::bus_factory(link::parse_bus_choice("socketcand://127.0.0.1:" + port)));
  net.connect("can0");
  auto node = net.add_node(3, link::kSimEdsPath);
  const auto& var = node->dictionary().at("StatusWord");
  RoundTripTimes times;
  for (auto _ : state)
    times.time([&] { benchmark::DoNotOptimize(node->upload(var.index, var.subindex)); });
  report_rate(state);
  times.report(state);
}
BENCHMARK(BM_ExpeditedUploadThroughVantleSim)->UseRealTime();

// A socketcand peer on one thread that greets, says ok to open and rawmode,
// and answers every expedited SDO upload request at once with a fixed value.
// One connection at a time; nothing else is simulated.
class EchoPeer {
 public:
  static constexpr std::uint16_t kValue = 0x0237;

  EchoPeer() : listener_("127.0.0.1", 0), thread_([this] { serve(); }) {}
  ~EchoPeer() {
    stop_ = true;
    listener_.cancel();
    thread_.join();
  }
  EchoPeer(const EchoPeer&) = delete;
  EchoPeer& operator=(const EchoPeer&) = delete;

  std::uint16_t port() const { return listener_.port(); }

 private:
  // How often a connection that stays open looks whether to stop.
  static constexpr std::chrono::milliseconds kStopCheck{100};
  static constexpr std::uint32_t kSdoRequest = 0x600;
  static constexpr std::uint32_t kSdoResponse = 0x580;
  static constexpr std::uint8_t kInitiateUpload = 0x40;
  // Expedited, size given, two bytes.
  static constexpr std::uint8_t kExpeditedTwoBytes = 0x4B;

  void serve() {
    while (auto socket = listener_.accept())
      talk(*socket);
  }

  void talk(can::tcp::Socket& socket) {
    namespace sc = can::socketcand;
    if (socket.send_all(sc::format_message({"hi"})) != 0)
      return;
    sc::MessageReader reader;
    char buffer[4096];
    while (!stop_) {
      const auto r = socket.receive(buffer, sizeof buffer, kStopCheck);
      if (r.status == can::tcp::Received::Status::timeout)
        continue;
      if (r.status != can::tcp::Received::Status::data)
        return;
      reader.feed(std::string_view(buffer, r.size));
      while (auto m = reader.next()) {
        const auto words = sc::message_words(*m);
        std::string answer;
        if (!words.empty() && (words[0] == "open" || words[0] == "rawmode"))
          answer = sc::format_message({"ok"});
        else if (!words.empty() && words[0] == "send")
          answer = answer_to(sc::parse_send(*m));
        if (!answer.empty() && socket.send_all(answer) != 0)
          return;
      }
    }
  }

  static std::string answer_to(const can::socketcand::FrameOrError& parsed) {
    const auto* request = std::get_if<can::Frame>(&parsed);
    if (!request || (request->id & ~0x7Fu) != kSdoRequest || request->dlc != 8 ||
        request->data[0] != kInitiateUpload)
      return {};
    const can::Frame response(
        (request->id & 0x7Fu) | kSdoResponse,
        {kExpeditedTwoBytes, request->data[1], request->data[2], request->data[3],
         static_cast<std::uint8_t>(kValue), static_cast<std::uint8_t>(kValue >> 8), 0, 0});
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return can::socketcand::format_frame(response, now);
  }

  can::tcp::Listener listener_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void BM_ExpeditedUploadThroughEchoPeer(benchmark::State& state) {
  EchoPeer peer;  // outlives the connection to it
  canopen::Network net(link::bus_factory(
      link::parse_bus_choice("socketcand://127.0.0.1:" + std::to_string(peer.port()))));
  net.connect("can0");
  auto node = net.add_node(3, link::kSimEdsPath);
  const auto& var = node->dictionary().at("StatusWord");
  const std::vector<std::uint8_t> expected{static_cast<std::uint8_t>(EchoPeer::kValue),
                                           static_cast<std::uint8_t>(EchoPeer::kValue >> 8)};
  RoundTripTimes times;
  for (auto _ : state) {
    std::vector<std::uint8_t> value;
    times.time([&] { value = node->upload(var.index, var.subindex); });
    if (value != expected) {
      state.SkipWithError("the echo peer's answer came back changed");
      break;
    }
  }
  report_rate(state);
  times.report(state);
}
BENCHMARK(BM_ExpeditedUploadThroughEchoPeer)->UseRealTime();

// Two threads that keep a processor each busy for as long as they live: the
// load of a machine where something else computes.
class BusyLoops {
 public:
  BusyLoops() {
    for (auto& t : threads_)
      t = std::thread([this] {
        std::uint64_t n = 0;
        while (!stop_.load(std::memory_order_relaxed))
          benchmark::DoNotOptimize(++n);
      });
  }
  ~BusyLoops() {
    stop_ = true;
    for (auto& t : threads_)
      t.join();
  }
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread threads_[2];
};

// Wire time on, two busy loops beside: in process (argument 0) or through
// vantle-sim (1).
void BM_ExpeditedUploadUnderLoad(benchmark::State& state) {
  const bool through_sim = state.range(0) != 0;
  const bool wire_was_on = can::VirtualBus::wire_time_on();
  can::VirtualBus::set_wire_time(true);
  std::unique_ptr<test::ChildProcess> server;
  std::unique_ptr<sim::SimNode> sim;
  std::unique_ptr<canopen::Network> net;
  std::shared_ptr<canopen::RemoteNode> node;
  if (through_sim) {
    server = std::make_unique<test::ChildProcess>(
        std::vector<std::string>{VANTLE_SIM_PATH, "--port", "0", "--nodes", "3"});
    const std::string port = std::to_string(test::announced_port(*server));
    net = std::make_unique<canopen::Network>(
        link::bus_factory(link::parse_bus_choice("socketcand://127.0.0.1:" + port)));
    net->connect("can0");
    node = net->add_node(3, link::kSimEdsPath);
  } else {
    auto od = std::make_shared<const canopen::ObjectDictionary>(canopen::import_eds("vantle4.eds"));
    sim = std::make_unique<sim::SimNode>(od, 3, "bench-load", sim::attach_firmware);
    net = std::make_unique<canopen::Network>(
        [](const std::string&) { return std::make_unique<can::VirtualBus>(); });
    net->connect("bench-load");
    node = net->add_node(3, od);
  }
  const auto& var = node->dictionary().at("StatusWord");
  RoundTripTimes times;
  {
    const BusyLoops load;
    for (auto _ : state)
      times.time([&] { benchmark::DoNotOptimize(node->upload(var.index, var.subindex)); });
  }
  times.report_slow(state);
  node.reset();
  net.reset();
  can::VirtualBus::set_wire_time(wire_was_on);
}
BENCHMARK(BM_ExpeditedUploadUnderLoad)
    ->ArgName("through_vantle_sim")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3000)
    ->UseRealTime();

// A master reading one object at a time on a vantle-sim bus that 16 other
// clients flood with frames, with wire time (argument 1) and without (0).
void BM_ExpeditedUploadBesideFlooders(benchmark::State& state) {
  constexpr int kFlooders = 16;
  std::vector<std::string> argv{VANTLE_SIM_PATH, "--port", "0", "--nodes", "3"};
  if (state.range(0) == 0)
    argv.emplace_back("--no-wire-time");
  test::ChildProcess server(argv);
  const auto port = test::announced_port(server);
  canopen::Network net(
      link::bus_factory(link::parse_bus_choice("socketcand://127.0.0.1:" + std::to_string(port))));
  net.connect("can0");
  auto node = net.add_node(3, link::kSimEdsPath);
  const auto& var = node->dictionary().at("StatusWord");
  const auto flooders = test::flood(port, "can0", kFlooders, std::chrono::seconds(120));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the flood under way
  RoundTripTimes times;
  for (auto _ : state) {
    try {
      times.time([&] { benchmark::DoNotOptimize(node->upload(var.index, var.subindex)); });
    } catch (const canopen::Error& e) {
      state.SkipWithError(e.what());
      break;
    }
  }
  times.report_slow(state);
}
BENCHMARK(BM_ExpeditedUploadBesideFlooders)
    ->ArgName("wire_time")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1000)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
