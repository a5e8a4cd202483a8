#include "app/options.hpp"

#include <stdexcept>

namespace vantle::app {

std::string usage() {
  return "Usage: vantle-utility [--simulate[=ID,ID,...]] [--support-url URL] [--help]\n"
         "\n"
         "Sets up, tests and calibrates Vantle servo drives on a CAN bus. Run it from the\n"
         "folder that holds vantle4.eds and images/.\n"
         "\n"
         "  --simulate          use the built-in simulated bus with controllers 3 and 7\n"
         "                      (the same as VANTLE_CAN_BUS=sim)\n"
         "  --simulate=ID,...   the same with other simulated node IDs\n"
         "  --support-url URL   the product's support page, opened by the logo button\n"
         "                      (default: the VANTLE_SUPPORT_URL environment variable)\n"
         "  --help              this text\n"
         "\n"
         "Environment:\n"
         "  VANTLE_CAN_BUS      socketcand://HOST:PORT, sim or sim:ID,ID,...; unset: SocketCAN\n"
         "                      on Linux, PCAN-USB on Windows and macOS\n"
         "  VANTLE_SUPPORT_URL  the support page address\n";
}

Options parse_options(const std::vector<std::string>& args, const char* env_support_url) {
  Options o;
  if (env_support_url)
    o.support_url = env_support_url;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--simulate") {
      o.bus = link::parse_bus_choice("sim");
    } else if (a.starts_with("--simulate=")) {
      try {
        o.bus = link::parse_bus_choice("sim:" + a.substr(11));
      } catch (const std::invalid_argument&) {
        throw std::invalid_argument("bad node list in " + a + " (IDs 1 to 127, comma-separated)");
      }
    } else if (a == "--support-url") {
      if (i + 1 >= args.size())
        throw std::invalid_argument("--support-url needs an address");
      o.support_url = args[++i];
    } else if (a.starts_with("--support-url=")) {
      o.support_url = a.substr(14);
    } else {
      throw std::invalid_argument("unknown option " + a);
    }
  }
  return o;
}

}  // namespace vantle::app
