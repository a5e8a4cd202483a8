/*
 * Runs a configuration script against one CANopen node, either for a caller that wants a yes or no
 * (start) or as a command line with exit statuses (run_main). Both go through run, which connects
 * a network, adds the node, loads the script text and hands it to canopen_runner. That function
 * validates the records first and executes them only if validation allows it. The outcome is left
 * in the shared counter `errors`, which run resets and its callers read afterwards; failures that
 * end a run travel as exceptions.
 */
#include "runner/entry.hpp"

#include <iostream>
#include <sstream>
#include <vector>

#include "canopen/eds.hpp"
#include "canopen/errors.hpp"
#include "canopen/network.hpp"
#include "link/bus_choice.hpp"
#include "runner/execute.hpp"
#include "runner/output.hpp"
#include "runner/state.hpp"
#include "runner/validate.hpp"
#include "util/bounded_file.hpp"
#include "util/clock.hpp"
#include "util/data_folder.hpp"
#include "util/decimal.hpp"
#include "util/os_name.hpp"

namespace canopen_runner {

namespace {

namespace co = vantle::canopen;

/// Steps 1 to 7 shared by both entry points; returns the network so that
/// `start` can close it after its count line.
std::unique_ptr<co::Network> run(const std::string& can_device,
                                 const std::optional<std::string>& channel, int can_id,
                                 const std::string& edsfile, const std::string& csvfile) {
  // The counter outlives a call, so a second run in the same process would otherwise inherit the
  // first one's total.
  errors = 0;
  print_line("can_device=" + can_device);
  print_line("can_id=" + std::to_string(can_id));
  print_line("edsfile=" + edsfile);
  print_line("csvfile=" + csvfile);
  print_line("Establishing a new network...");
  // Named files are looked for in the working directory, then in the
  // installed data folder; simulated nodes use the same description.
  const std::string eds = vantle::data_path(edsfile);
  const std::string script_path = vantle::data_path(csvfile);
  vantle::link::set_sim_eds_path(eds);
  auto network = vantle::link::make_network();
  vantle::clock().sleep_for(vantle::seconds(0.2));
  // Without a channel the run goes on over an unconnected network; start allows for that when it
  // disconnects.
  if (channel)
    network->connect(*channel, co::kDefaultBitrate);
  print_line("Connection succeeded, adding CANopen node...");
  // `node` is shared state: the executor is passed no node, so this must be set before the script
  // runs.
  node = network->add_node(can_id, eds);
  std::string text;
  // A read failure becomes a co::Error naming the path and the reason. The script is read after
  // connecting, so the progress lines above are already out by then.
  try {
    text = vantle::read_bounded_file(script_path, kMaxScriptFileSize);
  } catch (const vantle::FileReadError& e) {
    throw co::Error("cannot open script " + script_path + ": " + e.reason());
  }
  std::istringstream script(std::move(text));
  // The node ID serves both as the value of $ID and as the start ID. No EDS is passed, so object
  // writes are not checked against one, and a validation error stops the script because force is
  // off.
  canopen_runner(script, can_id, can_id, std::nullopt, false, false, false);
  return network;
}

}  // namespace

std::optional<std::string> runner_channel(const std::string& os, const std::string& port) {
  // The runner knows no adapter on macOS: it opens no connection there.
  if (os == "macos")
    return std::nullopt;
  return vantle::link::port_channel(os, port);
}

void canopen_runner(std::istream& csvfile, int replace_id, int start_id,
                    const std::optional<std::string>& edsfile, bool v, bool force,
                    bool no_warnings) {
  verbose = v;
  std::optional<co::ObjectDictionary> dictionary;
  if (edsfile) {
    try {
      // The dictionary is loaded before the script is read, so an EDS that cannot be parsed ends
      // the call with nothing validated or executed.
      dictionary = co::import_eds(*edsfile);
    } catch (const co::Error&) {
      printout("Error: unable to parse EDS file", true);
      return;
    }
  }
  // Execution reads the stream a second time from this position, so it sees the records that were
  // validated even when the caller had already consumed part of the stream.
  const auto start_pos = csvfile.tellg();
  const auto result =
      validate(read_records(csvfile), replace_id, dictionary ? &*dictionary : nullptr);
  if (!no_warnings) {
    for (const auto& w : result.warnings) {
      const std::string text(parse_error_code(w.code));
      printout("Warning (line " + std::to_string(w.line) + "): " + text, true);
    }
  }
  for (const auto& e : result.errors) {
    const std::string text(parse_error_code(e.code));
    printout("Error (line " + std::to_string(e.line) + "): " + text, true);
  }
  // Warnings alone do not hold the script back.
  if (!result.errors.empty() && !force)
    return;
  // The state is cleared first because seekg does not move a stream that is in a failed state.
  csvfile.clear();
  csvfile.seekg(start_pos);
  execute_canopen_runner(read_records(csvfile), replace_id, start_id,
                         dictionary ? &*dictionary : nullptr);
}

bool start(const std::string& can_device, const std::string& channel, int can_id,
           const std::string& edsfile, const std::string& csvfile) {
  auto network = run(can_device, channel, can_id, edsfile, csvfile);
  print_line("Number of errors: " + std::to_string(errors));
  // The count line is already printed, and a failure to disconnect does not change the result.
  try {
    network->disconnect();
  } catch (const co::Error&) {
    // No connection was opened on this system.
  }
  return errors == 0;
}

int run_main(int argc, const char* const* argv) {
  constexpr const char* kUsage =
      "Usage: canopen_runner [--strict] CAN_PORT NODE_ID EDS_FILE SCRIPT_FILE\n"
      "       canopen_runner --help";
  constexpr const char* kHelp =
      "\n"
      "Loads a CSV configuration script into one CANopen node: validates it, prints what\n"
      "is wrong with it, and writes its objects to node NODE_ID on CAN_PORT (can0, ...)\n"
      "by SDO, using EDS_FILE (vantle4.eds) for the node. The script format is described\n"
      "in the README, section \"Configuration scripts\".\n"
      "\n"
      "  --strict  exit status 1 when any line failed or validation refused the script\n"
      "  --help    this text\n"
      "\n"
      "Exit status: 0 when the run ended, whatever the number of errors it printed (with\n"
      "--strict: only when every line was done); 1 when the run failed (no connection,\n"
      "unreadable EDS or script file, or, with --strict, any error or warning counted);\n"
      "2 for missing or malformed arguments.\n"
      "\n"
      "Environment:\n"
      "  VANTLE_CAN_BUS    socketcand://HOST:PORT, sim or sim:ID,ID,...; unset: the system's\n"
      "                    own CAN interface\n"
      "  VANTLE_CAN_TRACE  a file to which every CAN frame sent and received is appended,\n"
      "                    in candump's log format";
  bool strict = false;
  std::vector<const char*> args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout << kUsage << '\n' << kHelp << '\n';
      return 0;
    }
    if (a == "--strict") {
      // Options may stand anywhere among the arguments. Only a double dash marks an unknown one,
      // so "-5" is kept as a positional argument and, in the node ID's place, refused below.
      strict = true;
    } else if (a.starts_with("--")) {
      std::cerr << "canopen_runner: unknown option " << a << '\n' << kUsage << '\n';
      return 2;
    } else {
      args.push_back(argv[i]);
    }
  }
  if (args.size() != 4) {
    std::cerr << kUsage << '\n';
    return 2;
  }
  const auto id = vantle::parse_decimal(args[1]);
  // The range is checked on the parsed value, before it is narrowed to int.
  if (!id || *id < 1 || *id > 127) {
    std::cerr << "canopen_runner: the node ID must be a whole number from 1 to 127, not \""
              << args[1] << "\"\n"
              << kUsage << '\n';
    return 2;
  }
  try {
    // The connection stays as it is until the process ends.
    static std::unique_ptr<co::Network> network;
    // This calls run and not start, so the command line prints no count line and does not
    // disconnect explicitly.
    network = run(args[0], runner_channel(vantle::os_name(), args[0]), static_cast<int>(*id),
                  args[2], args[3]);
  } catch (const std::exception& e) {
    std::cerr << "canopen_runner: " << e.what() << '\n';
    return 1;
  }
  // Without --strict the status is 0 even when errors were counted. Printed warnings count too, so
  // with --strict a script that only caused warnings also gives 1.
  return strict && errors != 0 ? 1 : 0;
}

}  // namespace canopen_runner
