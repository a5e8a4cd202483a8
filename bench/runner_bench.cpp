// A 10,000-line configuration script: validation alone, and validation plus
// execution on the in-process bus against a simulated node with no
// back-to-back delay and no wire time: the software alone. Reports lines per
// second.
//
// Then a 1,000-line script as a technician runs it: wire time on at 1 Mbit/s
// and the default 1 ms back-to-back delay, on the real clock. Its floor is
// what the bus and the delay alone take: 1,000 x 1 ms plus the time on the
// wire of every frame of the run (each write's request and answer). Reports
// the run time, the floor and the overhead above the floor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <mutex>
#include <sstream>
#include <vector>

#include "can/virtual_bus.hpp"
#include "can/wire_time.hpp"
#include "canopen/network.hpp"
#include "link/bus_choice.hpp"
#include "runner/csv.hpp"
#include "runner/entry.hpp"
#include "runner/execute.hpp"
#include "runner/state.hpp"
#include "runner/validate.hpp"
#include "sim/vantle/simulated_bus.hpp"

namespace {

constexpr int kLines = 10000;

// Writes of four kinds, from line `first` to line `lines`.
void writes(std::ostringstream& s, int first, int lines) {
  for (int i = first; i <= lines; ++i) {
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
}

std::string script() {
  std::ostringstream s;
  s << "fast,SETTING_B2B_TIMEOUT,,,UNSIGNED16,0\n";
  writes(s, 1, kLines - 1);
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
  const bool wire_was_on = vantle::can::VirtualBus::wire_time_on();
  vantle::can::VirtualBus::set_wire_time(false);  // the software alone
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
  vantle::can::VirtualBus::set_wire_time(wire_was_on);
}
BENCHMARK(BM_ValidateAndExecuteInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ThousandLinesOnTheWire(benchmark::State& state) {
  constexpr int kWrites = 1000;
  std::ostringstream text;
  writes(text, 1, kWrites);
  const std::string channel = "bench-wire";
  const bool wire_was_on = vantle::can::VirtualBus::wire_time_on();
  vantle::can::VirtualBus::set_wire_time(true);
  // Opened first, so that the channel runs at this bit rate. It adds up the
  // wire time of every frame of the run and notes when each request arrives:
  // from one request to the next is one line's whole cycle.
  struct Seen {
    std::mutex mutex;
    long long wire_ns = 0;
    std::vector<std::chrono::steady_clock::time_point> requests;
  } seen;
  vantle::can::VirtualBus listener;
  listener.open(channel, 1'000'000, [&](const vantle::can::Frame& f) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(seen.mutex);
    seen.wire_ns += vantle::can::wire_time(f, 1'000'000).count();
    if (f.id == 0x603)
      seen.requests.push_back(now);
  });
  vantle::link::set_bus_choice(vantle::link::parse_bus_choice("sim:3"));
  auto network = vantle::link::make_network();
  network->connect(channel);
  canopen_runner::node = network->add_node(3, "vantle4.eds");
  double run_s = 0, floor_s = 0;
  std::vector<double> cycles_us;
  for (auto _ : state) {
    std::istringstream in(text.str());
    canopen_runner::errors = 0;
    {
      std::lock_guard lock(seen.mutex);
      seen.wire_ns = 0;
      seen.requests.clear();
    }
    std::streambuf* out = std::cout.rdbuf(nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    canopen_runner::canopen_runner(in, 3, 3, std::nullopt, false, false, false);
    const auto t1 = std::chrono::steady_clock::now();
    std::cout.rdbuf(out);
    std::lock_guard lock(seen.mutex);
    if (canopen_runner::errors != 0 || seen.requests.size() != kWrites) {
      state.SkipWithError("the script failed");
      break;
    }
    run_s += std::chrono::duration<double>(t1 - t0).count();
    floor_s += kWrites * 1e-3 + static_cast<double>(seen.wire_ns) * 1e-9;
    for (std::size_t i = 1; i < seen.requests.size(); ++i)
      cycles_us.push_back(
          std::chrono::duration<double, std::micro>(seen.requests[i] - seen.requests[i - 1])
              .count());
  }
  if (!cycles_us.empty()) {
    const double n = static_cast<double>(state.iterations());
    const double floor_per_line_us = floor_s / n / kWrites * 1e6;
    std::sort(cycles_us.begin(), cycles_us.end());
    const auto cycle_at = [&](double fraction) {
      return cycles_us[static_cast<std::size_t>(fraction *
                                                static_cast<double>(cycles_us.size() - 1))];
    };
    const double median_cycle_us = cycle_at(0.5);
    state.counters["run_ms"] = run_s / n * 1e3;
    state.counters["floor_ms"] = floor_s / n * 1e3;
    state.counters["overhead_%"] = (run_s - floor_s) / floor_s * 100;
    // The typical line, free of the rare stall of a busy machine.
    state.counters["line_floor_us"] = floor_per_line_us;
    state.counters["line_median_us"] = median_cycle_us;
    state.counters["line_overhead_%"] =
        (median_cycle_us - floor_per_line_us) / floor_per_line_us * 100;
    // The slow lines that make the difference between the two.
    state.counters["line_p99_us"] = cycle_at(0.99);
    state.counters["line_max_us"] = cycle_at(1.0);
  }
  canopen_runner::node.reset();
  network.reset();
  vantle::can::VirtualBus::set_wire_time(wire_was_on);
}
BENCHMARK(BM_ThousandLinesOnTheWire)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
