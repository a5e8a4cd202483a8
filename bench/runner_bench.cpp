// A 10,000-line configuration script: validation alone, and validation plus
// execution on the in-process bus against a simulated node with no
// back-to-back delay. Reports lines per second.
#include <benchmark/benchmark.h>

#include <iostream>
#include <sstream>

#include "canopen/network.hpp"
#include "link/bus_choice.hpp"
#include "runner/csv.hpp"
#include "runner/entry.hpp"
#include "runner/execute.hpp"
#include "runner/state.hpp"
#include "runner/validate.hpp"
#include "sim/simulated_bus.hpp"

namespace {

constexpr int kLines = 10000;

std::string script() {
  std::ostringstream s;
  s << "fast,SETTING_B2B_TIMEOUT,,,UNSIGNED16,0\n";
  for (int i = 1; i < kLines; ++i) {
    switch (i % 4) {
      case 0:
        s << "control " << i << ",,0x6040,0,UNSIGNED16,0x000F & " << i << "\n";
        break;
      case 1:
        s << "speed,,0x60FF,0,INTEGER32,-(" << i << " * 4096) >> 2\n";
        break;
      case 2:
        s << "mode,,0x6060,0,INTEGER8,$ID - 3\n";
        break;
      default:
        s << "profile,,0x6081,0,UNSIGNED32,0x1_0000 + " << i << "\n";
        break;
    }
  }
  return s.str();
}

void BM_ValidateScript(benchmark::State& state) {
  const auto records = canopen_runner::parse_records(script());
  for (auto _ : state) {
    auto result = canopen_runner::validate(records, 3);
    benchmark::DoNotOptimize(result);
  }
  state.counters["lines/s"] =
      benchmark::Counter(double(kLines) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ValidateScript)->Unit(benchmark::kMillisecond);

void BM_ValidateAndExecuteInProcess(benchmark::State& state) {
  const std::string text = script();
  vantle::link::set_bus_choice(vantle::link::parse_bus_choice("sim:3"));
  auto network = vantle::link::make_network();
  network->connect("bench-runner");
  canopen_runner::node = network->add_node(3, "vantle4.eds");
  for (auto _ : state) {
    std::istringstream in(text);
    canopen_runner::errors = 0;
    std::streambuf* out = std::cout.rdbuf(nullptr);  // "Done" only
    canopen_runner::canopen_runner(in, 3, 3, std::nullopt, false, false, false);
    std::cout.rdbuf(out);
    if (canopen_runner::errors != 0)
      state.SkipWithError("the script failed");
  }
  state.counters["lines/s"] =
      benchmark::Counter(double(kLines) * double(state.iterations()), benchmark::Counter::kIsRate);
  canopen_runner::node.reset();
}
BENCHMARK(BM_ValidateAndExecuteInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
