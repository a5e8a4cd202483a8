/*
 * Turns the argument list and the environment's settings into a Request, or into text with an exit
 * status. parse_request() first describes the options to CLI11, which checks words and ranges and
 * writes the values into bound variables during cli.parse(). The code after that call reads those
 * variables, asks count() whether an option was given, and makes the checks that involve number
 * texts, combinations of options or the chosen command. The first check that fails returns through
 * usage_error(), so a Request comes out when all of them pass.
 */
#include "cli/request.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "drive/test_modes.hpp"
#include "util/version.hpp"

namespace vantle::cli {
namespace {

constexpr const char* kProgram = "vantle-cli";

// Exit statuses, defaults and document fields are written out by hand here, so a change to
// exit_status(), Report::document() or an option's default has to be repeated in this text.
constexpr const char* kFooter =
    "Exit status: 0 done; 1 a step failed or a warning was answered No; 2 usage;\n"
    "3 a question needs --yes or --no; 128 + N stopped by signal N.\n"
    "The bus: --simulate, else VANTLE_CAN_BUS (socketcand://HOST:PORT, sim, sim:ID,...),\n"
    "else SocketCAN on Linux and PCAN-USB elsewhere, on --port (default can0).\n"
    "Every command starts with a scan; those that act on a node (all but scan and\n"
    "monitor) first reset that node alone (NMT; with --all-nodes each node in turn).\n"
    "--no does not undo what a procedure stored before its question.\n"
    "SIGINT, SIGTERM or SIGHUP leave every node the command energised idle, then end\n"
    "it; during a flash the first signal lets the flash finish, a second stops it.\n"
    "SCRIPT and IMAGE are looked up in the working directory, then in the installed\n"
    "data folder. Log lines go to standard output (with monitor --csv to standard\n"
    "error) and to the window's log file; what the window shows in a dialog goes to\n"
    "standard error; progress goes to standard error when it is a terminal.\n"
    "The --json document: program, version, command, outcome (done, failed, declined,\n"
    "question, interrupted, usage), exit_status, error, question, log, messages,\n"
    "nodes[] (node, firmware_version, measured, written, stored, warnings[] (text,\n"
    "answer), messages, outcome); monitor adds sample_count, samples and\n"
    "samples_dropped, upload script and script_ok.\n"
    "The README describes each field.";

/// The words of a table's entries, for CLI11's check and the help texts.
template <typename Table, typename Word>
std::vector<std::string> words_of(const Table& table, Word word) {
  std::vector<std::string> out;
  // emplace_back constructs the string explicitly, so `word` may return a string_view, which
  // push_back would not convert.
  for (const auto& entry : table)
    out.emplace_back(word(entry));
  return out;
}

/// "a|b|c", or with `last` "a, b or c".
std::string joined(const std::vector<std::string>& words, const char* between,
                   const char* last = nullptr) {
  // With {"a", "b", "c"}, ", " and " or ", i = 1 adds ", b" and i = 2, the last, adds " or c": "a,
  // b or c". A single word gets no separator, and an empty list gives an empty text.
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0)
      out += (last && i + 1 == words.size()) ? last : between;
    out += words[i];
  }
  return out;
}

// A name that is not in the list gives list.size(), one past the last index. The caller must have
// checked the name before; parse_request() does so with CLI::IsMember.
std::size_t index_of(const std::vector<std::string>& list, const std::string& name) {
  return static_cast<std::size_t>(std::find(list.begin(), list.end(), name) - list.begin());
}

// Carries no request, so the caller has nothing to run and prints the text to standard error.
Parsed usage_error(const std::string& text) {
  return {std::nullopt,
          std::string(kProgram) + ": " + text + "\nRun with --help for more information.\n", true,
          kExitUsage};
}

}  // namespace

// Variables bound to options have to outlive cli.parse(), which is why they are locals of this one
// long method. `env` is asked for a setting when the matching option was not given.
Parsed parse_request(const std::vector<std::string>& args, const operations::Environment& env) {
  Request r;
  CLI::App cli{
      "Sets up, tests and calibrates Vantle servo drives on a CAN bus, one command at a "
      "time: the window's procedures for benches and production lines.\n\n"
      "  vantle-cli [--simulate[=IDS] | --port PORT] [--json] [--yes | --no] COMMAND [ARGS]\n"
      "             [--node N | --all-nodes]\n",
      kProgram};
  cli.footer(kFooter);
  // The last character of the version line is cut off, because CLI11 adds a line break of its own
  // when it prints the version.
  cli.set_version_flag(
      "--version",
      std::string(version_line(kProgram)).substr(0, version_line(kProgram).size() - 1));
  // Exactly one command per run. The code after parsing relies on it when it takes the front of
  // the subcommand list.
  cli.require_subcommand(1, 1);

  std::string simulate;
  // The value is optional: a bare --simulate leaves the string empty, just as a missing option
  // does. The option pointer is kept so that count() can tell the two apart.
  auto* sim = cli.add_option("--simulate", simulate,
                             "the built-in simulated bus; =ID,ID,... for other node IDs "
                             "(default 3 and 7)")
                  ->expected(0, 1)
                  ->type_name("[=ID,...]");
  auto* port = cli.add_option("--port", r.port, "the CAN port, can0 to can3 (default can0)")
                   ->type_name("PORT");
  port->excludes(sim);
  cli.add_flag("--json", r.json, "one JSON document at the end instead of the log lines");
  bool answer_yes = false, answer_no = false;
  auto* yes = cli.add_flag("--yes", answer_yes, "answer Yes to every warning's question");
  auto* no = cli.add_flag("--no", answer_no, "answer No to every warning's question");
  // Both flags together are a parse error, so the order in which they are read later does not
  // matter.
  yes->excludes(no);
  int node = 0;
  auto* node_option = cli.add_option("--node", node, "the node to work on")
                          ->type_name("N")
                          ->check(CLI::Range(1, 127));
  auto* all = cli.add_flag("--all-nodes", r.all_nodes, "calibrate: every node the scan finds");
  // A request therefore never holds both a node and all_nodes.
  all->excludes(node_option);
  // Bound as text and converted after parsing, so that the option and the environment variable go
  // through the same parser.
  std::string code;
  auto* code_option =
      cli.add_option(
             "--bootloader-code", code,
             "firmware: the bootloader-entry code, 0 to 0xFFFF (default VANTLE_BOOTLOADER_CODE; on "
             "the simulated bus its own)")
          ->type_name("CODE");
  auto* interpreter = cli.add_option("--script-interpreter", r.script_interpreter,
                                     "firmware: the command that runs flashv4 (default "
                                     "VANTLE_SCRIPT_INTERPRETER, else python3)")
                          ->type_name("COMMAND");

  auto* scan = cli.add_subcommand("scan", "the node IDs on the bus and their firmware versions");
  std::string new_id;
  auto* set_id = cli.add_subcommand("set-id", "NEW --node N: give node N the ID NEW");
  set_id->add_option("NEW", new_id, "the new node ID, 1 to 127")->required();
  auto* monitor = cli.add_subcommand(
      "monitor",
      "--node N --seconds S [--interval P] [--csv]: the live monitor's values of node N for S "
      "seconds");
  auto* seconds_option = monitor->add_option("--seconds", r.seconds, "how long to watch")
                             ->required()
                             ->check(CLI::Range(0.0, 86400.0));
  monitor->add_flag("--csv", r.csv,
                    "CSV rows, time_s,bus_voltage_V,amplifier_temp_C,position_deg,speed_rpm, "
                    "each with the latest values");
  double interval = 0;
  auto* interval_option =
      monitor
          ->add_option("--interval", interval,
                       "one row per this many seconds (0.01 to 86400) instead of one per TPDO 3 "
                       "or TPDO 4 frame")
          ->check(CLI::Range(0.01, 86400.0));
  // Keeps the order of drive::kTestModes, so that a position in this list is also an index into
  // that table. Filtering or sorting it would select the wrong test mode.
  const auto tests =
      words_of(drive::kTestModes, [](const drive::TestMode& m) { return m.command_name; });
  std::string test_kind, test_value;
  auto* test = cli.add_subcommand(
      "test", joined(tests, "|") +
                  " [VALUE] --node N: a quick test, VALUE in mNm, RPM, degrees or the homing "
                  "offset");
  test->add_option("KIND", test_kind, joined(tests, ", ", " or "))
      ->required()
      ->check(CLI::IsMember(tests));
  // Not marked required, because the idle test takes no value. Whether one has to be there is
  // decided after parsing, when the kind is known.
  test->add_option("VALUE", test_value, "a whole number");
  auto* upload = cli.add_subcommand(
      "upload",
      "SCRIPT --node N: load a configuration script into node N, store it, restart the node");
  upload->add_option("SCRIPT", r.file, "the CSV script")->required();
  auto* firmware = cli.add_subcommand(
      "firmware",
      "IMAGE --node N: write a firmware image into node N through the flashing programs");
  firmware->add_option("IMAGE", r.file, "the .bin or .ebin file")->required();
  // Both the help text and the accepted names come from kProcedures, so a new procedure needs an
  // entry there and no change here.
  const auto procedures = words_of(kProcedures, [](const ProcedureName& p) { return p.name; });
  auto* calibrate = cli.add_subcommand(
      "calibrate", joined(procedures, "|") +
                       " --node N|--all-nodes: a calibration of the Calibrate menu, or all of "
                       "them");
  calibrate->add_option("PROCEDURE", r.procedure, joined(procedures, ", ", " or "))
      ->required()
      ->check(CLI::IsMember(procedures));
  // Lets a subcommand pass options it does not know up to the program, so that "set-id 5 --node 3"
  // works as well as "--node 3 set-id 5". Without it the global options would have to stand before
  // the command.
  for (auto* sub : {scan, set_id, monitor, test, upload, firmware, calibrate})
    sub->fallthrough();

  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    cli.parse(reversed);
  } catch (const CLI::ParseError& e) {
    // CLI11 reads an unknown command as a missing one, and keeps the word
    // it could not place: name it.
    if (cli.get_subcommands().empty() && !cli.remaining().empty()) {
      return usage_error("unknown command \"" + cli.remaining().front() +
                         "\" (scan, set-id, monitor, test, upload, firmware, calibrate)");
    }
    std::ostringstream out, err;
    // --help and --version arrive as exceptions too, with status 0, and their text belongs on
    // standard output. CLI11's various non-zero codes all become kExitUsage.
    const int status = cli.exit(e, out, err);
    if (status == 0)
      return {std::nullopt, out.str(), false, kExitDone};
    return {std::nullopt, err.str(), true, kExitUsage};
  }

  // Taken from `args`, since `reversed` is in the wrong order and is consumed by the parser.
  r.words = args;
  if (sim->count() > 0) {
    try {
      // "--simulate" is the default nodes, "--simulate=" a bus with none.
      const bool none = std::find(args.begin(), args.end(), "--simulate=") != args.end();
      // "--simulate" gives "sim", "--simulate=3,7" gives "sim:3,7" and "--simulate=" gives "sim:".
      // The first and the last both leave `simulate` empty, hence the look at the raw arguments.
      r.bus = link::parse_bus_choice(simulate.empty() && !none ? "sim" : "sim:" + simulate);
    } catch (const std::invalid_argument&) {
      return usage_error("bad node list in --simulate=" + simulate +
                         " (IDs 1 to 127, comma-separated)");
    }
  }
  // With neither flag the answers stay at ask, which makes Session::warn() stop the command at the
  // first warning.
  if (yes->count() > 0)
    r.answers = Answers::yes;
  if (no->count() > 0)
    r.answers = Answers::no;
  // Left empty when the option is missing, which the check for a needed node at the end depends
  // on.
  if (node_option->count() > 0)
    r.node = node;

  // The option wins over the variable, and a variable set to nothing counts as not set. A
  // malformed code from either source is refused for every command, even one such as scan that
  // does not flash. With neither, the field stays empty.
  if (code_option->count() > 0) {
    r.bootloader_code = operations::parse_bootloader_code(code);
    if (!r.bootloader_code)
      return usage_error("bad --bootloader-code \"" + code + "\" (0 to 0xFFFF)");
  } else if (const char* text = env(operations::kBootloaderCodeVariable); text && *text) {
    r.bootloader_code = operations::parse_bootloader_code(text);
    if (!r.bootloader_code)
      return usage_error(std::string("bad ") + operations::kBootloaderCodeVariable + " \"" + text +
                         "\" (0 to 0xFFFF)");
  }
  // The count decides, not the text, so the variable never overrides an interpreter given on the
  // command line. Without either the string stays empty here.
  if (interpreter->count() == 0) {
    if (const char* text = env(operations::kScriptInterpreterVariable); text && *text)
      r.script_interpreter = text;
  }

  const auto* chosen = cli.get_subcommands().front();
  const std::string name = chosen->get_name();
  if (name == "scan") {
    r.command = Command::scan;
  } else if (name == "set-id") {
    r.command = Command::set_id;
    // Parsed by the same function as a test's VALUE, so both accept the same spellings of a
    // number.
    const auto id = drive::parse_test_value(new_id);
    // The range is the ID change's own refusal, made with the bus in view;
    // only a word that is no number at all is a usage error.
    if (!id)
      return usage_error("set-id: NEW must be a whole number, not \"" + new_id + "\"");
    r.new_id = *id;
  } else if (name == "monitor") {
    r.command = Command::monitor;
    // A range check passes "nan", which no comparison fails.
    if (!std::isfinite(r.seconds)) {
      return usage_error("monitor: --seconds must be a number of seconds from 0 to 86400, not \"" +
                         seconds_option->results().front() + "\"");
    }
    if (r.csv && r.json)
      return usage_error("monitor: --csv and --json exclude each other");
    // Without the option r.interval stays empty, which means one row per frame. The local's
    // starting 0 never reaches the request.
    if (interval_option->count() > 0) {
      if (!std::isfinite(interval)) {
        return usage_error(
            "monitor: --interval must be a number of seconds from 0.01 to 86400, not \"" +
            interval_option->results().front() + "\"");
      }
      r.interval = interval;
    }
  } else if (name == "test") {
    r.command = Command::test;
    // IsMember has already accepted the word, so the index is within the table.
    r.test_mode = index_of(tests, test_kind);
    // Index 0 is the idle test, the one kind without a value: "test idle 5" is refused below, and
    // any other kind is refused here when its VALUE is missing.
    if (r.test_mode != 0) {
      if (test_value.empty())
        return usage_error("test " + test_kind + ": VALUE is missing");
      const auto value = drive::parse_test_value(test_value);
      if (!value)
        return usage_error("test " + test_kind + ": VALUE must be a whole number, not \"" +
                           test_value + "\"");
      r.test_value = *value;
    } else if (!test_value.empty()) {
      return usage_error("test idle takes no VALUE");
    }
  } else if (name == "upload") {
    r.command = Command::upload;
  } else if (name == "firmware") {
    r.command = Command::firmware;
  } else {
    // calibrate is what remains of the registered subcommands. A new one needs its own branch
    // above, or it would run as a calibration.
    r.command = Command::calibrate;
  }

  // These two checks apply across commands and so come after the branches. Once this one has
  // passed, all_nodes implies calibrate, and the next can accept it in place of a node without
  // asking for the command again.
  if (r.all_nodes && r.command != Command::calibrate)
    return usage_error("--all-nodes is for calibrate only");
  if (r.command != Command::scan && !r.node && !r.all_nodes)
    return usage_error(name + " needs --node N" +
                       (r.command == Command::calibrate ? " or --all-nodes" : ""));
  return {std::move(r), "", false, kExitDone};
}

}  // namespace vantle::cli
