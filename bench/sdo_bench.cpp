// Expedited SDO round trips: on the in-process bus against a simulated node,
// with wire time (1 Mbit/s, the bound a real bus sets) and without (the
// software alone), and over TCP through the vantle-sim program without wire
// time.
#include <benchmark/benchmark.h>

#include "can/virtual_bus.hpp"
#include "canopen/eds.hpp"
#include "canopen/network.hpp"
#include "link/bus_choice.hpp"
#include "sim/sim_node.hpp"
#include "support/child_process.hpp"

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

void BM_ExpeditedUploadInProcess(benchmark::State& state) {
  const WireTime wire(state);
  auto od = std::make_shared<const canopen::ObjectDictionary>(canopen::import_eds("vantle4.eds"));
  sim::SimNode sim(od, 3, "bench");
  canopen::Network net([](const std::string&) { return std::make_unique<can::VirtualBus>(); });
  net.connect("bench");
  auto node = net.add_node(3, od);
  const auto& var = od->at("StatusWord");
  for (auto _ : state)
    benchmark::DoNotOptimize(node->upload(var.index, var.subindex));
  state.counters["round_trips/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExpeditedUploadInProcess)->ArgName("wire_time")->Arg(0)->Arg(1)->UseRealTime();

void BM_ExpeditedDownloadInProcess(benchmark::State& state) {
  const WireTime wire(state);
  auto od = std::make_shared<const canopen::ObjectDictionary>(canopen::import_eds("vantle4.eds"));
  sim::SimNode sim(od, 3, "bench-dl");
  canopen::Network net([](const std::string&) { return std::make_unique<can::VirtualBus>(); });
  net.connect("bench-dl");
  auto node = net.add_node(3, od);
  const auto& var = od->at("ControlWord");
  const std::vector<std::uint8_t> data{0x0F, 0x00};
  for (auto _ : state)
    node->download(var.index, var.subindex, data);
  state.counters["round_trips/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExpeditedDownloadInProcess)->ArgName("wire_time")->Arg(0)->Arg(1)->UseRealTime();

void BM_ExpeditedUploadThroughVantleSim(benchmark::State& state) {
  test::ChildProcess server({VANTLE_SIM_PATH, "--port", "0", "--no-wire-time"});
  const std::string port = std::to_string(test::announced_port(server));
  canopen::Network net(link::bus_factory(link::parse_bus_choice("socketcand://127.0.0.1:" + port)));
  net.connect("can0");
  auto node = net.add_node(3, link::kSimEdsPath);
  const auto& var = node->dictionary().at("StatusWord");
  for (auto _ : state)
    benchmark::DoNotOptimize(node->upload(var.index, var.subindex));
  state.counters["round_trips/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExpeditedUploadThroughVantleSim)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
