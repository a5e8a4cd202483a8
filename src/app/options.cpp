/*
 * Builds the Options in one pass: environment variables first, then the arguments from left to
 * right. An option therefore overrides its variable, and a repeated option overrides the earlier
 * one. Bad input leaves by std::invalid_argument, so a caller never sees half-filled options. Help
 * and version only set flags here; parsing goes on, and a bad argument after --help still throws.
 */
#include "app/options.hpp"

#include <stdexcept>

namespace vantle::app {

// The defaults and ranges in this text are typed by hand, so a change to an option in
// parse_options() needs a matching edit here. The adjacent literals join into one string, and each
// line has to bring its own line break.
std::string usage() {
  return "Usage: vantle-utility [--simulate[=ID,ID,...]] [--support-url URL]\n"
         "                      [--bootloader-code CODE] [--script-interpreter COMMAND]\n"
         "                      [--quit-after-start] [--help] [--version]\n"
         "\n"
         "Sets up, tests and calibrates Vantle servo drives on a CAN bus. It reads\n"
         "vantle4.eds, images/, config/, firmware/ and flashv4 from the working directory,\n"
         "else from its installed data folder (share/vantle-utility under its prefix).\n"
         "\n"
         "  --simulate          use the built-in simulated bus with controllers 3 and 7\n"
         "                      (the same as VANTLE_CAN_BUS=sim)\n"
         "  --simulate=ID,...   the same with other simulated node IDs\n"
         "  --support-url URL   the product's support page, opened by the logo button\n"
         "                      (default: the VANTLE_SUPPORT_URL environment variable)\n"
         "  --bootloader-code CODE\n"
         "                      the controller firmware's bootloader-entry code, 0 to 0xFFFF,\n"
         "                      sent low byte first; the firmware update needs it (default:\n"
         "                      VANTLE_BOOTLOADER_CODE; on the simulated bus the simulated\n"
         "                      controller's own code)\n"
         "  --script-interpreter COMMAND\n"
         "                      the command that runs the flashing script flashv4 (default:\n"
         "                      VANTLE_SCRIPT_INTERPRETER, else python on Windows and python3\n"
         "                      elsewhere)\n"
         "  --quit-after-start  close the window as soon as start-up has finished, through\n"
         "                      its normal close handling; meant for scripted checks of an\n"
         "                      installation\n"
         "  --help              this text\n"
         "  --version           the program's version\n"
         "\n"
         "Environment:\n"
         "  VANTLE_CAN_BUS      socketcand://HOST:PORT, sim or sim:ID,ID,...; unset: SocketCAN\n"
         "                      on Linux, PCAN-USB on Windows and macOS\n"
         "  VANTLE_CAN_TRACE    a file to which every CAN frame sent and received is\n"
         "                      appended, in candump's log format (shared with the runner)\n"
         "  VANTLE_SUPPORT_URL  the support page address\n"
         "  VANTLE_BOOTLOADER_CODE, VANTLE_SCRIPT_INTERPRETER\n"
         "                      as the options of the same names\n"
         "  VANTLE_SIM_BOOTLOADER_VERSION\n"
         "                      with --simulate: the version the simulated controllers'\n"
         "                      bootloader reports, MAJOR.MINOR.PATCH (default 2.1.0; 1.0.0 is\n"
         "                      the first bootloader, which only Windows can update)\n"
         "\n"
         "Log: every line the window writes to standard output also goes, with the date\n"
         "and time in front, to $XDG_STATE_HOME/vantle-utility/vantle-utility.log\n"
         "(~/.local/state/vantle-utility/vantle-utility.log when XDG_STATE_HOME is unset);\n"
         "past 1 MiB it becomes vantle-utility.log.1 and a new file starts.\n";
}

namespace {

// Turns the parser's empty result into an exception; `where` names the variable or option that
// held the text, so the user knows which one to correct.
std::uint16_t bootloader_code_or_throw(const std::string& text, const std::string& where) {
  const auto code = operations::parse_bootloader_code(text);
  if (!code) {
    throw std::invalid_argument("bad bootloader-entry code \"" + text + "\" in " + where +
                                " (0 to 0xFFFF, decimal or 0x hexadecimal)");
  }
  return *code;
}

}  // namespace

Options parse_options(const std::vector<std::string>& args, const Environment& env) {
  Options o;
  // A variable set to nothing leaves the address empty, the same as an unset one.
  if (const char* url = env(kSupportUrlVariable))
    o.support_url = url;
  // An empty variable counts as unset here, whereas an empty --bootloader-code value still goes to
  // the parser. A malformed variable throws before any argument is read, even if an option would
  // have replaced it.
  if (const char* code = env(kBootloaderCodeVariable); code && *code)
    o.bootloader_code = bootloader_code_or_throw(code, kBootloaderCodeVariable);
  if (const char* command = env(kScriptInterpreterVariable))
    o.script_interpreter = command;
  // An option that takes a value: "--name VALUE" or "--name=VALUE".
  auto value_of = [&](std::size_t& i, const std::string& name) -> std::optional<std::string> {
    const std::string& a = args[i];
    if (a == name) {
      // The name was the last argument, so reading on would run past the end of the list.
      if (i + 1 >= args.size())
        throw std::invalid_argument(name + " needs a value");
      // `i` is the caller's loop index, moved on so that the value is not read as an option next.
      // With "--support-url", "U", "--help", it goes from 0 to 1 here and the loop continues at 2.
      // The next argument is taken whatever it looks like, even if it starts with dashes.
      return args[++i];
    }
    // Including the "=" in the prefix keeps a longer name such as "--support-urls" from matching.
    // Nothing after the "=" gives an empty string, which still counts as a value and replaces the
    // one from the environment.
    if (a.starts_with(name + "="))
      return a.substr(name.size() + 1);
    // No match leaves `i` alone, so the next branch of the chain can try its own name on the same
    // argument.
    return std::nullopt;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "--quit-after-start") {
      o.quit_after_start = true;
    } else if (a == "--simulate") {
      // Without a simulate option `bus` stays nullopt, and main() then sets no bus choice.
      o.bus = link::parse_bus_choice("sim");
    } else if (a.starts_with("--simulate=")) {
      try {
        // 11 is the length of "--simulate=", so "--simulate=3,7" becomes "sim:3,7", the form that
        // VANTLE_CAN_BUS takes.
        o.bus = link::parse_bus_choice("sim:" + a.substr(11));
      } catch (const std::invalid_argument&) {
        // Replaces the parser's message with one that quotes the option as the user typed it.
        throw std::invalid_argument("bad node list in " + a + " (IDs 1 to 127, comma-separated)");
      }
    } else if (auto url = value_of(i, "--support-url")) {
      o.support_url = *url;
    } else if (auto code = value_of(i, "--bootloader-code")) {
      o.bootloader_code = bootloader_code_or_throw(*code, "--bootloader-code");
    } else if (auto command = value_of(i, "--script-interpreter")) {
      o.script_interpreter = *command;
    } else {
      // Plain words without dashes end up here too, since the program takes no positional
      // arguments.
      throw std::invalid_argument("unknown option " + a);
    }
  }
  return o;
}

}  // namespace vantle::app
