/*
 * Settles which CAN transport the process uses and builds the factories that make it. A choice set
 * in the process wins over the environment variable, which wins over the system default. A
 * default_bus_factory() repeats that lookup on each call, so a changed choice affects later opens,
 * whereas bus_factory() stays with the choice it was given. The override and the simulated nodes'
 * EDS path are shared by the whole process under one mutex. Port names are turned into channel
 * names separately, without regard to the choice.
 */
#include "link/bus_choice.hpp"

#include <charconv>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "can/pcan_bus.hpp"
#include "can/socketcan_bus.hpp"
#include "can/socketcand_bus.hpp"
#include "can/trace.hpp"
#include "can/virtual_bus.hpp"
#include "canopen/errors.hpp"
#include "canopen/network.hpp"
#include "sim/vantle/bootloader_code.hpp"
#include "sim/vantle/simulated_bus.hpp"
#include "util/data_folder.hpp"

namespace vantle::link {

namespace {

std::mutex g_mutex;
std::optional<BusChoice> g_override;
std::string g_sim_eds;  // empty: kSimEdsPath

// Callers depend on this never returning: parse_bus_choice() ends with a call to it and no return
// value, and the checks carry on as if the tested condition held.
[[noreturn]] void bad(std::string_view text, const std::string& why) {
  throw std::invalid_argument(std::string(kBusVariable) + "=" + std::string(text) +
                              " is not understood: " + why);
}

// `digits` is the part to read; `text` is the whole setting and serves only the error message.
// Reading must use up every character, so "3x" is refused although from_chars would accept the 3,
// and so is an empty item. The bounds given by the callers keep the narrowing to int lossless.
int parse_number(std::string_view text, std::string_view digits, long lo, long hi,
                 const std::string& what) {
  long v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() || v < lo ||
      v > hi) {
    bad(text, what + " must be a number from " + std::to_string(lo) + " to " + std::to_string(hi));
  }
  return static_cast<int>(v);
}

}  // namespace

BusChoice parse_bus_choice(std::string_view text) {
  BusChoice c;
  constexpr std::string_view kSocketcand = "socketcand://";
  if (text == "sim") {
    c.kind = BusChoice::Kind::Simulated;
    c.sim_nodes = {3, 7};
    return c;
  }
  if (text.starts_with("sim:")) {
    c.kind = BusChoice::Kind::Simulated;
    std::string_view rest = text.substr(4);
    // "sim:" skips the loop and gives no nodes. For "sim:3,5" the first pass takes 3 and leaves
    // "5"; the second finds no comma, takes the remainder and stops. "sim:3," leaves nothing after
    // its comma and is refused below, since the loop condition alone would accept it silently.
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      const auto item = rest.substr(0, comma);
      const int id = parse_number(text, item, 1, 127, "a simulated node ID");
      for (int seen : c.sim_nodes) {
        if (seen == id)
          bad(text, "node " + std::to_string(id) + " is listed twice");
      }
      c.sim_nodes.push_back(id);
      if (comma == std::string_view::npos)
        break;
      rest = rest.substr(comma + 1);
      if (rest.empty())
        bad(text, "a node ID is missing after the last comma");
    }
    return c;
  }
  if (text.starts_with(kSocketcand)) {
    c.kind = BusChoice::Kind::Socketcand;
    std::string_view rest = text.substr(kSocketcand.size());
    std::string_view host, port;
    if (rest.starts_with("[")) {  // [IPv6]:port
      const auto close = rest.find("]:");
      if (close == std::string_view::npos)
        bad(text, "expected [ADDRESS]:PORT");
      host = rest.substr(1, close - 1);
      port = rest.substr(close + 2);
    } else {
      // Splitting at the last colon keeps earlier ones in the host, so "::1:29536" gives host
      // "::1" and port 29536. bus_choice_text() writes IPv6 hosts without brackets, and this lets
      // its text be parsed again.
      const auto colon = rest.rfind(':');
      if (colon == std::string_view::npos)
        bad(text, "expected socketcand://HOST:PORT");
      host = rest.substr(0, colon);
      port = rest.substr(colon + 1);
    }
    if (host.empty())
      bad(text, "the host is missing");
    c.host = std::string(host);
    c.port = static_cast<std::uint16_t>(parse_number(text, port, 1, 65535, "the port"));
    return c;
  }
  bad(text, "expected socketcand://HOST:PORT, sim or sim:ID,ID,...");
}

BusChoice current_bus_choice() {
  {
    // The lock covers only the copy of the override; the environment is read and parsed after it
    // is released.
    std::lock_guard lock(g_mutex);
    if (g_override)
      return *g_override;
  }
  const char* env = std::getenv(kBusVariable);
  // A variable that is set but empty counts as unset.
  if (!env || !*env)
    return BusChoice{};
  return parse_bus_choice(env);
}

void set_bus_choice(std::optional<BusChoice> choice) {
  std::lock_guard lock(g_mutex);
  g_override = std::move(choice);
}

std::string bus_choice_text(const BusChoice& choice) {
  switch (choice.kind) {
    case BusChoice::Kind::Socketcand:
      return "socketcand://" + choice.host + ":" + std::to_string(choice.port);
    case BusChoice::Kind::Simulated: {
      std::string text = "sim:";
      for (std::size_t i = 0; i < choice.sim_nodes.size(); ++i)
        text += (i ? "," : "") + std::to_string(choice.sim_nodes[i]);
      return text;
    }
    case BusChoice::Kind::System:
      break;
  }
  return "system";
}

void set_sim_eds_path(std::string path) {
  std::lock_guard lock(g_mutex);
  g_sim_eds = std::move(path);
}

std::string sim_eds_path() {
  std::lock_guard lock(g_mutex);
  // The path is returned as a copy made under the lock, so a later set_sim_eds_path() cannot
  // change it in the caller's hands.
  return g_sim_eds.empty() ? data_path(kSimEdsPath) : g_sim_eds;
}

std::optional<std::uint16_t> known_bootloader_code(const BusChoice& choice) {
  if (choice.kind == BusChoice::Kind::Simulated)
    return sim::kBootloaderEntryCode;
  return std::nullopt;
}

namespace {

can::BusFactory transport_factory(const BusChoice& choice) {
  switch (choice.kind) {
    case BusChoice::Kind::Socketcand:
      // Host and port are captured by value because the factory may outlive `choice`.
      return [host = choice.host, port = choice.port](const std::string&) {
        return std::unique_ptr<can::Bus>(std::make_unique<can::SocketcandBus>(host, port));
      };
    case BusChoice::Kind::Simulated:
      return [nodes = choice.sim_nodes](const std::string& channel) {
        try {
          // This runs before the bus is made, so the nodes are requested for the channel first.
          // The EDS path is looked up here, when the factory is called, so a path set after the
          // factory was built still counts.
          sim::simulated_bus(channel, nodes, sim_eds_path());
        } catch (const canopen::Error& e) {
          // Translated so that a failed simulator start reaches the opener as a bus error, like a
          // bad setting in default_bus_factory().
          throw can::BusError(std::string("cannot start the simulated bus: ") + e.what());
        }
        return std::unique_ptr<can::Bus>(std::make_unique<can::VirtualBus>());
      };
    case BusChoice::Kind::System:
      break;
  }
  return [](const std::string&) {
  // SocketCAN is Linux-only; every other system reaches its adapter through PCAN-Basic.
#ifdef __linux__
    return std::unique_ptr<can::Bus>(std::make_unique<can::SocketCanBus>());
#else
    return std::unique_ptr<can::Bus>(std::make_unique<can::PcanBus>());
#endif
  };
}

}  // namespace

can::BusFactory bus_factory(const BusChoice& choice) {
  // Every connection of the master goes to the process's bus trace, if any.
  return [make = transport_factory(choice)](const std::string& channel) {
    return can::traced(make(channel));
  };
}

can::BusFactory default_bus_factory() {
  return [](const std::string& channel) {
    BusChoice choice;
    try {
      choice = current_bus_choice();
    } catch (const std::invalid_argument& e) {
      throw can::BusError(e.what());
    }
    return bus_factory(choice)(channel);
  };
}

std::optional<std::string> pcan_usb_channel(const std::string& port) {
  // The empty check must come first, as back() on an empty string is undefined.
  if (port.empty() || port.back() < '0' || port.back() > '9')
    return std::nullopt;
  // Only the last character counts: "can12" gives PCAN_USBBUS3, and a final 9 gives PCAN_USBBUS10.
  return "PCAN_USBBUS" + std::to_string(port.back() - '0' + 1);
}

std::optional<std::string> port_channel(const std::string& os, const std::string& port) {
  if (os == "linux")
    return port;
  if (os == "windows")
    return pcan_usb_channel(port);
  if (os == "macos")
    return std::string("PCAN_USBBUS1");
  return std::nullopt;
}

std::unique_ptr<canopen::Network> make_network() {
  return std::make_unique<canopen::Network>(default_bus_factory());
}

}  // namespace vantle::link
