// vantle-sim shares a bus's wire fairly: beside 1, 4 and 16 clients that
// flood the bus, a master that sends one SDO request at a time still gets
// each answer promptly, with wire time and without. The bounds allow for a
// busy test machine; the benchmark (sdo_bench) holds the real targets.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "canopen/errors.hpp"
#include "canopen/network.hpp"
#include "link/bus_choice.hpp"
#include "support/child_process.hpp"
#include "support/flooder.hpp"

namespace vantle::link {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Before the clients sent in turn, 1 flooder cost a round trip 57 ms in the
// median and 16 cost 0.7 to 1.8 s, past the SDO timeout.
constexpr auto kMedianBound = 40ms;
constexpr int kReads = 150;

TEST(VantleSimFairness, AMasterIsAnsweredPromptlyBesideFlooders) {
  const struct {
    int flooders;
    bool wire_time;
  } cases[] = {{1, true}, {4, true}, {16, true}, {1, false}, {4, false}, {16, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.flooders) + " flooders, wire time " +
                 (c.wire_time ? "on" : "off"));
    std::vector<std::string> argv{VANTLE_SIM_PATH, "--port", "0", "--nodes", "3"};
    if (!c.wire_time)
      argv.emplace_back("--no-wire-time");
    test::ChildProcess sim(argv);
    const auto port = test::announced_port(sim);
    canopen::Network net(
        bus_factory(parse_bus_choice("socketcand://127.0.0.1:" + std::to_string(port))));
    net.connect("can0");
    auto node = net.add_node(3, kSimEdsPath);
    ASSERT_NO_THROW(node->read("StatusWord"));

    const auto flooders = test::flood(port, "can0", c.flooders, 60s);
    std::this_thread::sleep_for(200ms);  // the flood under way
    test::Durations round_trips;
    for (int i = 0; i < kReads; ++i) {
      const auto start = SteadyClock::now();
      // Within the SDO timeout (0.5 s), or it throws.
      ASSERT_NO_THROW(node->read("StatusWord")) << "read " << i;
      round_trips.add(SteadyClock::now() - start);
    }
    const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
    EXPECT_LT(round_trips.median(), kMedianBound)
        << "median " << ms(round_trips.median()) << " ms, max " << ms(round_trips.max()) << " ms";
    std::cout << c.flooders << " flooders, wire time " << (c.wire_time ? "on" : "off")
              << ": median " << ms(round_trips.median()) << " ms, 99% " << ms(round_trips.at(0.99))
              << " ms, max " << ms(round_trips.max()) << " ms\n";
  }
}

}  // namespace
}  // namespace vantle::link
