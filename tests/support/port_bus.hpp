// The bus a program opens for a port on this system: the port itself on
// Linux, "PCAN_USBBUS1" for port can0 on Windows. Tests find there the
// simulated nodes a program reached through the port.
#pragma once

#include <string>

#include "link/bus_choice.hpp"
#include "util/os_name.hpp"

namespace vantle::test {

inline std::string bus_of_port(const std::string& port) {
  return link::port_channel(os_name(), port).value_or(port);
}

}  // namespace vantle::test
