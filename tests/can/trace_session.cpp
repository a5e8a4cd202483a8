// trace_session CHANNEL NODE_ID [--virtual-clock]
//
// A master session for the bus trace tests: connects through the transport
// VANTLE_CAN_BUS names (as every program does), scans the bus, uploads the
// node's device name (0x1008:00, a segmented transfer) and disconnects.
// Prints "found ID" per node found and "upload 1008:00 HEX". With
// --virtual-clock it runs on the virtual clock, for the in-process bus only,
// so that the scan's wait takes no real time.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "can/virtual_bus.hpp"
#include "canopen/network.hpp"
#include "link/bus_choice.hpp"
#include "sim/vantle/simulated_bus.hpp"
#include "util/clock.hpp"

int main(int argc, char** argv) {
  const std::string usage = "usage: trace_session CHANNEL NODE_ID [--virtual-clock]";
  if (argc < 3 || argc > 4 || (argc == 4 && std::string(argv[3]) != "--virtual-clock")) {
    std::cerr << usage << '\n';
    return 2;
  }
  const std::string channel = argv[1];
  const int node_id = std::atoi(argv[2]);
  if (argc == 4) {
    auto clock = std::make_shared<vantle::VirtualClock>();
    clock->set_idle_check([] { return vantle::can::VirtualBus::idle(); });
    vantle::set_clock(clock);
  }
  try {
    auto network = vantle::link::make_network();
    network->connect(channel);
    network->scanner().search();
    // Every node answers well within this, as the window's scan assumes.
    vantle::clock().sleep_for(vantle::seconds(0.5));
    for (int id : network->scanner().nodes()->ids())
      std::cout << "found " << id << '\n';
    const auto node = network->add_node(node_id, "vantle4.eds");
    const auto name = node->upload(0x1008, 0);
    std::cout << "upload 1008:00 ";
    for (auto b : name) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02X", b);
      std::cout << hex;
    }
    std::cout << std::endl;
    network->disconnect();
  } catch (const std::exception& e) {
    std::cerr << "trace_session: " << e.what() << '\n';
    return 1;
  }
  // The simulated nodes go before the statics of the in-process bus they use.
  vantle::sim::remove_simulated_buses();
  vantle::set_clock(nullptr);
  return 0;
}
