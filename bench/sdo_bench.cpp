// Expedited SDO round trips: on the in-process bus against a simulated node,
// and over TCP through the vantle-sim program.
#include <benchmark/benchmark.h>

#include "can/virtual_bus.hpp"
#include "canopen/eds.hpp"
#include "canopen/network.hpp"
#include "link/bus_choice.hpp"
#include "sim/sim_node.hpp"
#include "support/child_process.hpp"

namespace {

using namespace vantle;

void BM_ExpeditedUploadInProcess(benchmark::State& state) {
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
BENCHMARK(BM_ExpeditedUploadInProcess)->UseRealTime();

void BM_ExpeditedDownloadInProcess(benchmark::State& state) {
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
BENCHMARK(BM_ExpeditedDownloadInProcess)->UseRealTime();

void BM_ExpeditedUploadThroughVantleSim(benchmark::State& state) {
  test::ChildProcess server({VANTLE_SIM_PATH, "--port", "0"});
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
