// vantle-sim: simulated Vantle controllers behind a socketcand-compatible
// server, so that the utility, the configuration runner and any socketcand
// client can share one simulated bus across processes; or, with --socketcan
// (Linux), on a SocketCAN interface, where any CAN tool meets them.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#ifdef __linux__
#include <net/if.h>
#endif

#include "can/bus.hpp"
#include "can/bus_bridge.hpp"
#include "can/socketcan_bus.hpp"
#include "can/socketcand_protocol.hpp"
#include "can/socketcand_server.hpp"
#include "can/trace.hpp"
#include "can/virtual_bus.hpp"
#include "canopen/eds.hpp"
#include "canopen/errors.hpp"
#include "sim/vantle/simulated_bus.hpp"
#include "util/data_folder.hpp"
#include "util/program_arguments.hpp"
#include "util/stop_signals.hpp"
#include "util/version.hpp"

namespace {

constexpr const char* kUsage =
    "Usage: vantle-sim [--port N] [--bind ADDRESS] [--nodes ID,ID,...] [--eds FILE]\n"
    "                  [--keep-bus SECONDS] [--no-wire-time] [--version]\n"
    "       vantle-sim --socketcan IFACE [--nodes ID,ID,...] [--eds FILE] [--no-wire-time]\n"
    "                  (Linux only)\n"
    "\n"
    "Serves simulated Vantle controllers on a socketcand-compatible TCP server.\n"
    "Every bus a client opens (can0, say) gets its own simulated nodes. They\n"
    "stay, with what was written to them, while the bus has clients and for\n"
    "60 s (--keep-bus) after its last client has left, so that a client that\n"
    "reconnects finds them as it left them; then they go, and the next client\n"
    "meets fresh nodes. Frames take the time their bits need on a 1 Mbit/s bus,\n"
    "one after another, as on a real bus.\n"
    "With --socketcan the controllers answer on a Linux SocketCAN interface\n"
    "instead (a vcan interface, or a real adapter's), and no TCP is served;\n"
    "SocketCAN is Linux's own, so the option is there on Linux only.\n"
    "\n"
    "  --port N          TCP port; 0 picks a free one (default 29536)\n"
    "  --bind ADDRESS    address to listen on (default 127.0.0.1, loopback only)\n"
    "  --socketcan IFACE answer on this SocketCAN interface (can0, vcan0, ...), which\n"
    "                    must exist and be up; if it is deleted and made again, the\n"
    "                    controllers come back on it\n"
    "  --nodes ID,...    node IDs of the simulated controllers, each once (default 3,7)\n"
    "  --eds FILE        device description of the controllers (default vantle4.eds in\n"
    "                    the working directory, else in the installed data folder)\n"
    "  --keep-bus SECONDS\n"
    "                    how long a bus and its nodes stay after their last client\n"
    "                    has left, 0 to 3600 (default 60); when 32 buses exist, the\n"
    "                    one idle the longest goes to make room for a new one\n"
    "  --no-wire-time    deliver frames at once, as fast as the program can (clients\n"
    "                    of one bus may send up to 200,000 frames/s together)\n"
    "  --help            this text\n"
    "  --version         the program's version\n"
    "\n"
    "Environment:\n"
    "  VANTLE_CAN_TRACE  a file to which every frame on the served buses is appended,\n"
    "                    in candump's log format\n";

// Frames per second all clients of one bus may send together without wire
// time. With it the wire itself sets the pace (about 8,000 frames/s at most);
// without it the program goes as fast as it can, up to this, about ten times
// what a client waiting for each answer sends. Either way the clients send in
// turn, so that a flood takes its share and no more.
constexpr double kNoWireTimeFramesPerSecond = 200'000;
// Without wire time a client's reading thread looks this long for the next
// request before it sleeps: a master waiting for each answer sends it within
// tens of microseconds.
constexpr std::chrono::microseconds kNoWireTimeReceiveSpin{200};

// The simulated nodes of one served bus, and what traces its frames.
struct ServedBus {
  std::unique_ptr<vantle::can::Bus> tap;
  std::unique_ptr<vantle::sim::SimulatedBus> nodes;
};

// An endpoint that only listens: it receives every frame of the channel once,
// from clients and nodes alike, however many clients the frame goes to.
// nullptr when the process has no trace.
std::unique_ptr<vantle::can::Bus> trace_tap(const std::string& bus) {
  auto trace = vantle::can::process_trace();
  if (!trace)
    return nullptr;
  auto tap = std::make_unique<vantle::can::TracingBus>(std::make_unique<vantle::can::VirtualBus>(),
                                                       std::move(trace));
  tap->open(bus, 0, [](const vantle::can::Frame&) {});
  return tap;
}

// Ctrl+C, SIGTERM and the like: the first ends the program in order.
std::mutex g_stop_mutex;
std::condition_variable g_stop_came;

void watch_stop_signals() {
  vantle::install_stop_signals([](int, int) {
    { std::lock_guard lock(g_stop_mutex); }
    g_stop_came.notify_all();
  });
}

// Waits up to `timeout`; true once a stop signal has come.
bool stopped_within(std::chrono::milliseconds timeout) {
  std::unique_lock lock(g_stop_mutex);
  return g_stop_came.wait_for(lock, timeout, [] { return vantle::stop_signal() != 0; });
}

#ifdef __linux__

// How often the SocketCAN mode looks whether its interface was deleted and
// made again: a socket stays bound to the old one and hears nothing.
constexpr std::chrono::milliseconds kInterfaceCheck{250};

// A traced SocketCAN endpoint, and the untraced one inside it to ask which
// interface it is bound to.
std::unique_ptr<vantle::can::Bus> socketcan_endpoint(vantle::can::SocketCanBus*& raw) {
  auto bus = std::make_unique<vantle::can::SocketCanBus>();
  raw = bus.get();
  return vantle::can::traced(std::move(bus));
}

// The simulated nodes on the in-process channel named after the interface,
// bridged to the interface itself. Runs until a stop signal.
int serve_socketcan(const std::string& iface, const std::vector<int>& nodes,
                    const std::shared_ptr<const vantle::canopen::ObjectDictionary>& dictionary) {
  namespace can = vantle::can;
  if (const std::string missing = can::socketcan::unavailable(); !missing.empty()) {
    std::cerr << "vantle-sim: --socketcan " << iface << ": this system offers no SocketCAN ("
              << missing << ")\n";
    return 1;
  }
  vantle::sim::SimulatedBus simulated(iface, nodes, dictionary);
  can::SocketCanBus* socket = nullptr;
  std::unique_ptr<can::BusBridge> bridge;
  try {
    bridge = std::make_unique<can::BusBridge>(std::make_unique<can::VirtualBus>(), iface,
                                              socketcan_endpoint(socket), iface, 1'000'000);
  } catch (const can::BusError& e) {
    std::cerr << "vantle-sim: " << e.what() << '\n';
    return 1;
  }
  std::cout << "vantle-sim answering on SocketCAN interface " << iface << std::endl;

  bool gone = false;
  while (!stopped_within(kInterfaceCheck)) {
    const unsigned index = ::if_nametoindex(iface.c_str());
    if (index == socket->interface_index())
      continue;
    if (index == 0) {
      if (!gone)
        std::cerr << "vantle-sim: SocketCAN interface " << iface
                  << " is gone; waiting for it to come back" << std::endl;
      gone = true;
      continue;
    }
    // Made again: bind to the new interface once it is up.
    can::SocketCanBus* fresh = nullptr;
    try {
      bridge->replace_outer(socketcan_endpoint(fresh));
    } catch (const can::BusError&) {
      continue;  // still down; the next look tries again
    }
    socket = fresh;
    gone = false;
    std::cout << "vantle-sim answering on SocketCAN interface " << iface << " again" << std::endl;
  }
  bridge.reset();
  std::cout << "vantle-sim stopped" << std::endl;
  return 0;
}

#endif

bool parse_ids(const std::string& text, std::vector<int>& ids) {
  ids.clear();
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const auto comma = text.find(',', pos);
    const std::string item =
        text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    char* end = nullptr;
    const long id = std::strtol(item.c_str(), &end, 10);
    if (item.empty() || *end != '\0' || id < 1 || id > 127)
      return false;
    ids.push_back(static_cast<int>(id));
    if (comma == std::string::npos)
      break;
    pos = comma + 1;
  }
  return !ids.empty();
}

// Two controllers with one ID would both answer every request to it.
std::optional<int> listed_twice(const std::vector<int>& ids) {
  for (int id : ids) {
    if (std::count(ids.begin(), ids.end(), id) > 1)
      return id;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  vantle::use_binary_standard_streams();
  long port = vantle::can::socketcand::kDefaultPort;
  std::string bind = "127.0.0.1";
  std::string eds;  // none given: vantle4.eds, here or in the data folder
  std::vector<int> nodes{3, 7};
  std::string socketcan;  // empty: serve TCP
  bool tcp_option = false;
  std::chrono::milliseconds keep_bus = vantle::can::kServerIdleBusKeep;

  const std::vector<std::string> args = vantle::utf8_arguments(argc, argv);
  const auto count = static_cast<int>(args.size());
  for (int i = 1; i < count; ++i) {
    const std::string arg = args[static_cast<std::size_t>(i)];
    auto value = [&]() -> std::string {
      if (i + 1 >= count) {
        std::cerr << "vantle-sim: " << arg << " needs a value\n" << kUsage;
        std::exit(2);
      }
      return args[static_cast<std::size_t>(++i)];
    };
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--version") {
      std::cout << vantle::version_line("vantle-sim");
      return 0;
    } else if (arg == "--port") {
      const std::string v = value();
      char* end = nullptr;
      port = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0' || port < 0 || port > 65535) {
        std::cerr << "vantle-sim: bad port " << v << '\n';
        return 2;
      }
      tcp_option = true;
    } else if (arg == "--bind") {
      bind = value();
      tcp_option = true;
    } else if (arg == "--socketcan") {
      socketcan = value();
#ifdef __linux__
      if (socketcan.empty() || socketcan.size() >= IF_NAMESIZE) {
        std::cerr << "vantle-sim: bad SocketCAN interface name '" << socketcan << "'\n";
        return 2;
      }
#else
      std::cerr << "vantle-sim: --socketcan is Linux only; this system has no SocketCAN\n";
      return 2;
#endif
    } else if (arg == "--nodes") {
      const std::string v = value();
      if (!parse_ids(v, nodes)) {
        std::cerr << "vantle-sim: bad node list " << v << " (IDs 1 to 127, comma-separated)\n";
        return 2;
      }
      if (const auto id = listed_twice(nodes)) {
        std::cerr << "vantle-sim: bad node list " << v << ": node " << *id
                  << " is listed twice (each simulated controller needs an ID of its own)\n";
        return 2;
      }
    } else if (arg == "--eds") {
      eds = value();
    } else if (arg == "--keep-bus") {
      const std::string v = value();
      char* end = nullptr;
      const long keep = std::strtol(v.c_str(), &end, 10);
      const long most =
          std::chrono::duration_cast<std::chrono::seconds>(vantle::can::kServerMaxIdleBusKeep)
              .count();
      if (v.empty() || *end != '\0' || keep < 0 || keep > most) {
        std::cerr << "vantle-sim: bad --keep-bus " << v << " (seconds, 0 to " << most << ")\n";
        return 2;
      }
      keep_bus = std::chrono::seconds(keep);
      tcp_option = true;
    } else if (arg == "--no-wire-time") {
      vantle::can::VirtualBus::set_wire_time(false);
    } else {
      std::cerr << "vantle-sim: unknown option " << arg << '\n' << kUsage;
      return 2;
    }
  }

  if (!socketcan.empty() && tcp_option) {
    std::cerr << "vantle-sim: --socketcan serves no TCP; leave out --port, --bind and --keep-bus\n";
    return 2;
  }
  if (eds.empty())
    eds = vantle::data_path("vantle4.eds");

  // A trace file that cannot be opened is reported now, not at the first client.
  vantle::can::process_trace();

  // Read once, now rather than at the first client; every bus shares it.
  std::shared_ptr<const vantle::canopen::ObjectDictionary> dictionary;
  try {
    dictionary =
        std::make_shared<const vantle::canopen::ObjectDictionary>(vantle::canopen::import_eds(eds));
  } catch (const vantle::canopen::Error& e) {
    std::cerr << "vantle-sim: " << e.what() << '\n';
    return 1;
  }

#ifdef SIGPIPE
  // A reader of our standard output that goes away (vantle-sim | head) must
  // not end the server, at its last line or ever.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  watch_stop_signals();

#ifdef __linux__
  if (!socketcan.empty())
    return serve_socketcan(socketcan, nodes, dictionary);
#endif

  vantle::can::SocketcandServerLimits limits;
  limits.idle_bus_keep = keep_bus;
  const bool wire_time = vantle::can::VirtualBus::wire_time_on();
  if (!wire_time)
    limits.bus_frames_per_second = kNoWireTimeFramesPerSecond;

  // A bus's nodes live while it has clients and for --keep-bus after; the
  // server calls the hooks one at a time. Declared before the server, so that the server stops
  // first.
  std::map<std::string, ServedBus> buses;
  vantle::can::SocketcandServer server(static_cast<std::uint16_t>(port), bind, limits);
  server.on_open = [&](const std::string& bus) {
    auto& slot = buses[bus];
    if (!slot.nodes) {
      try {
        slot.nodes = std::make_unique<vantle::sim::SimulatedBus>(bus, nodes, dictionary);
        slot.tap = trace_tap(bus);
      } catch (...) {
        buses.erase(bus);
        throw;
      }
    }
  };
  server.on_release = [&](const std::string& bus) { buses.erase(bus); };
  if (!wire_time)
    server.receive_spin = kNoWireTimeReceiveSpin;
  try {
    server.start();
  } catch (const vantle::can::BusError& e) {
    std::cerr << "vantle-sim: " << e.what() << '\n';
    return 1;
  }
  std::cout << "vantle-sim listening on " << bind << ':' << server.port() << std::endl;

  while (!stopped_within(std::chrono::seconds(1))) {
  }
  server.stop();
  buses.clear();
  std::cout << "vantle-sim stopped" << std::endl;
  return 0;
}
