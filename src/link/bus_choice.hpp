// Which transport the process's CAN connections use.
//
// By default the system's own: SocketCAN on Linux, PCAN-Basic elsewhere. The
// environment variable VANTLE_CAN_BUS overrides that for every connection:
//   socketcand://HOST:PORT  a socketcand server; the channel names its bus
//   sim                     the in-process simulated bus, nodes 3 and 7
//   sim:3,5,9               the same with other nodes; "sim:" has none
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "can/bus.hpp"

namespace vantle::canopen {
class Network;
}

namespace vantle::link {

inline constexpr const char* kBusVariable = "VANTLE_CAN_BUS";
/// The device description the simulated nodes are built from unless
/// set_sim_eds_path() names another: found in the working directory, else in
/// the installed data folder, like everything the programs read.
inline constexpr const char* kSimEdsPath = "vantle4.eds";

/// The EDS file the simulated nodes of simulated buses made from now on are
/// built from (the runner's: the one on its command line); empty goes back
/// to kSimEdsPath.
void set_sim_eds_path(std::string path);
std::string sim_eds_path();

struct BusChoice {
  enum class Kind { System, Socketcand, Simulated };
  Kind kind = Kind::System;
  std::string host;            ///< Socketcand
  std::uint16_t port = 0;      ///< Socketcand
  std::vector<int> sim_nodes;  ///< Simulated
  bool operator==(const BusChoice&) const = default;
};

/// Parses a VANTLE_CAN_BUS value. Throws std::invalid_argument whose text
/// names the value and what is wrong with it.
BusChoice parse_bus_choice(std::string_view text);

/// A choice as VANTLE_CAN_BUS would give it ("sim:3,7",
/// "socketcand://127.0.0.1:29536"), or "system" for the system's own
/// transport: the bus a log's start line names.
std::string bus_choice_text(const BusChoice& choice);

/// The choice in force: set_bus_choice()'s, else VANTLE_CAN_BUS's, else the
/// system's. Throws std::invalid_argument for a bad VANTLE_CAN_BUS.
BusChoice current_bus_choice();
/// Overrides the environment for this process (the --simulate option);
/// nullopt goes back to it.
void set_bus_choice(std::optional<BusChoice> choice);

/// The bootloader-entry code the devices on `choice` are known to take: the
/// simulated controllers' own on the simulated bus; nullopt on a real bus,
/// whose firmware's code only the user's settings can give.
std::optional<std::uint16_t> known_bootloader_code(const BusChoice& choice);

/// Builds unopened transports for `choice`. For the simulated bus it also
/// attaches the simulated nodes to the channel the first time it is used.
can::BusFactory bus_factory(const BusChoice& choice);
/// A factory that looks at current_bus_choice() each time a channel is
/// opened; a bad VANTLE_CAN_BUS fails that open with a can::BusError.
can::BusFactory default_bus_factory();

/// The PCAN-USB channel for a port name on Windows: "PCAN_USBBUS" and the
/// port name's last character read as a digit, plus 1 ("can0" gives
/// PCAN_USBBUS1); nullopt when the name does not end in a digit.
std::optional<std::string> pcan_usb_channel(const std::string& port);

/// The CAN channel a port name ("can0" to "can3") opens on an operating
/// system (as vantle::os_name() gives it): the SocketCAN interface of that
/// name on Linux, pcan_usb_channel() on Windows, PCAN_USBBUS1 on macOS;
/// nullopt where no connection is attempted.
std::optional<std::string> port_channel(const std::string& os, const std::string& port);

/// A new, unconnected network on the default factory.
std::unique_ptr<canopen::Network> make_network();

}  // namespace vantle::link
