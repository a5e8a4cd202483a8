#include "cli/commands.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string_view>

#include "app/options.hpp"
#include "calibration/procedures.hpp"
#include "canopen/errors.hpp"
#include "cli/monitor_rows.hpp"
#include "cli/session.hpp"
#include "drive/test_mode.hpp"
#include "link/bus_choice.hpp"
#include "operations/monitor.hpp"
#include "operations/quick_test.hpp"
#include "operations/scan.hpp"
#include "operations/upload.hpp"
#include "runner/entry.hpp"
#include "runner/output.hpp"
#include "util/clock.hpp"
#include "util/data_folder.hpp"
#include "util/os_name.hpp"

namespace vantle::cli {
namespace {

namespace procedures = calibration;

/// A failure of the command that is no device failure: its text ends the
/// command with outcome failed.
class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// A file named on the command line is looked up as the runner looks up its
/// script: the working directory, then the installed data folder.
void require_file(const std::string& name, const char* what) {
  std::error_code ec;
  const std::string path = data_path(name);
  if (!std::filesystem::is_regular_file(path, ec))
    throw CommandError(fmt::format("cannot read {} {}: no such file", what, name));
}

/// Selects the request's node, which the scan must have found.
void select_requested(Session& session, const Request& r) {
  const auto& ids = session.scan_list();
  const int id = r.node.value_or(0);
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
    throw CommandError(fmt::format("node {} is not on the bus (found: {})", id,
                                   ids.empty() ? "none" : fmt::format("{}", fmt::join(ids, ", "))));
  }
  session.select(id);
}

void scan(Session& session, Report& report) {
  const auto ids = session.scan_list();
  if (ids.empty()) {
    session.message(operations::kNoVantlesFoundMessage);
    return;
  }
  for (int id : ids) {
    auto node = session.network().add_node(id, session.dictionary());
    const std::string version = operations::firmware_version(*node);
    report.node(id).firmware_version = version;
    session.log(fmt::format("Node {}: firmware version {}", id, version));
  }
}

void set_id(Session& session, const Request& r) {
  select_requested(session, r);
  canopen::ScanList nodes;
  for (int id : session.scan_list())
    nodes.append(id);
  if (const auto refusal = operations::node_id_refusal(r.new_id, nodes)) {
    session.message(*refusal);
    return;
  }
  const int new_id = static_cast<int>(r.new_id);
  operations::write_node_id(session.selected(), new_id, session);
  session.record().written.push_back({{"object", "NetCfg"}, {"value", new_id}});
  const auto ids = session.scan();
  if (std::find(ids.begin(), ids.end(), new_id) == ids.end()) {
    throw CommandError(
        fmt::format("node {} did not answer with its new ID {} after the change", *r.node, new_id));
  }
}

void monitor(Session& session, const Request& r, Console& console, Report& report) {
  select_requested(session, r);
  canopen::RemoteNode& node = session.selected();
  operations::set_up_monitor(node, session);
  const TimePoint start = clock().now();
  MonitorRows rows(start);
  auto& t3 = node.tpdo()[3];
  auto& t4 = node.tpdo()[4];
  t3.clear_callbacks();
  t4.clear_callbacks();
  t3.add_callback([&rows](const canopen::PdoMap& pdo) { rows.on_tpdo3(pdo); });
  t4.add_callback([&rows](const canopen::PdoMap& pdo) { rows.on_tpdo4(pdo); });
  if (r.csv)
    console.print(kCsvHeader);

  nlohmann::ordered_json samples = nlohmann::ordered_json::array();
  std::size_t count = 0;
  std::optional<MonitorRow> latest;
  bool overheated = false;
  auto take_rows = [&] {
    for (const MonitorRow& row : rows.take()) {
      ++count;
      latest = row;
      if (r.csv)
        console.print(csv_line(row));
      if (r.json) {
        samples.push_back(
            {{"time_s", row.time_s},
             {"bus_voltage_V", row.bus_voltage_v ? nlohmann::ordered_json(*row.bus_voltage_v)
                                                 : nlohmann::ordered_json()},
             {"amplifier_temp_C", row.amplifier_temp_c
                                      ? nlohmann::ordered_json(*row.amplifier_temp_c)
                                      : nlohmann::ordered_json()},
             {"position_deg", row.position_deg},
             {"speed_rpm", row.speed_rpm}});
      }
      // The window stops a test on an overheating amplifier; so does the
      // monitor here, once per crossing.
      const bool hot = row.amplifier_temp_c && *row.amplifier_temp_c > operations::kOverheatCelsius;
      if (hot && !overheated) {
        operations::stop_overheated_test(node, session);
        session.mark(Outcome::failed);
      }
      overheated = hot;
    }
  };

  session.log("Turning on ADC Monitor");
  session.show_busy("Monitoring node " + std::to_string(node.id()) + "...");
  session.network().sync().start(operations::kMonitorSyncPeriod);
  const TimePoint end = start + seconds(r.seconds);
  // Rows are taken every 50 ms: at most 100 frames a second come in, and
  // the queue holds far more than that.
  while (clock().now() < end) {
    clock().sleep_until(std::min(end, clock().now() + seconds(0.05)));
    take_rows();
  }
  session.network().sync().stop();
  t3.clear_callbacks();
  t4.clear_callbacks();
  take_rows();
  session.show_status("Ready");
  session.log("Turning off ADC Monitor");
  if (const std::size_t dropped = rows.dropped())
    session.log(fmt::format("{} position frames were not recorded: too many waited", dropped));
  if (latest) {
    session.log(fmt::format("{} position frames; last: {}", count, csv_line(*latest)));
  } else {
    session.log("No position frame came: the motor did not move");
  }
  report.field("sample_count") = count;
  if (r.json)
    report.field("samples") = std::move(samples);
}

void test(Session& session, const Request& r) {
  select_requested(session, r);
  canopen::RemoteNode& node = session.selected();
  const drive::TestMode& mode = drive::kTestModes.at(r.test_mode);
  operations::select_test_mode(node, mode, session);
  auto& written = session.record().written;
  written.push_back({{"object", "SetModeOfOperation"}, {"value", mode.drive_mode}});
  if (mode.command == drive::Command::none)
    return;
  if (!operations::run_test_command(node, mode, r.test_value, session))
    return;  // refused: the session marked it failed
  const char* object = operations::command_object(mode.command);
  written.push_back({{"object", object}, {"value", json_value(node.read(object))}});
}

void upload(Session& session, const Request& r, Report& report) {
  require_file(r.file, "script");
  select_requested(session, r);
  const std::string os = os_name();
  // The channel the runner opens, which the new network opens too, as in
  // the window.
  const auto channel = canopen_runner::runner_channel(os, r.port);
  if (!channel) {
    session.refuse(operations::kUploadUnavailable);
    return;
  }
  session.show_busy("Updating configuration...");
  operations::UploadRequest request{r.port, *channel, *r.node, operations::kEdsFile, r.file};
  const operations::UploadOutcome outcome =
      operations::upload_configuration(session.network_slot(), request, session);
  session.adopt(outcome.node);
  session.show_status("Ready");
  report.field("script") = r.file;
  report.field("script_ok") = outcome.script_ok;
  if (outcome.kept)
    session.record().stored.push_back("all");
  if (!outcome.script_ok || !outcome.kept)
    session.mark(Outcome::failed);
}

void firmware(Session& session, const Request& r) {
  require_file(r.file, "firmware image");
  const std::string os = os_name();
  std::optional<std::uint16_t> code = r.bootloader_code;
  if (!code)
    code = link::known_bootloader_code(link::current_bus_choice());
  if (!code) {
    throw CommandError(
        fmt::format("no bootloader-entry code is set, so the firmware update cannot start: give "
                    "--bootloader-code CODE or set {}",
                    app::kBootloaderCodeVariable));
  }
  select_requested(session, r);
  session.idle_first();
  operations::FirmwareRequest request;
  request.code = *code;
  request.os = os;
  request.node_id = *r.node;
  request.port = r.port;
  request.node_text = std::to_string(*r.node);
  request.interpreter =
      r.script_interpreter.empty() ? app::default_script_interpreter(os) : r.script_interpreter;
  const auto outcome = operations::update_firmware(session, request);
  if (outcome != operations::FirmwareOutcome::done)
    session.mark(Outcome::failed);
}

using Procedure = std::optional<bool> (*)(calibration::CalibrationHost&);

/// The single procedures by their command-line names ("all" runs apart).
constexpr struct {
  std::string_view name;
  Procedure run;
} kProcedureRuns[] = {
    {"bias", procedures::calibrate_ibias},         {"gain", procedures::calibrate_igainfactor},
    {"encoder-test", procedures::test_encoder},    {"encoder-zero", procedures::calibrate_enczero},
    {"encoder-lag", procedures::calibrate_enclag}, {"user-direction", procedures::set_user_dir},
};

Procedure procedure_named(std::string_view name) {
  for (const auto& p : kProcedureRuns) {
    if (p.name == name)
      return p.run;
  }
  return nullptr;
}

void calibrate(Session& session, const Request& r) {
  std::vector<int> ids;
  if (r.all_nodes) {
    ids = session.scan_list();
    if (ids.empty())
      throw CommandError("no node on the bus to calibrate");
  } else {
    select_requested(session, r);
    ids = {*r.node};
  }
  if (r.procedure == "all") {
    if (r.all_nodes) {
      session.select(ids.front());
      procedures::calibrate_all_vantles(session);
    } else {
      procedures::calibrate_all(session);
    }
    return;
  }
  const Procedure procedure = procedure_named(r.procedure);
  for (int id : ids) {
    if (session.selected_id() != id)
      session.select(id);
    procedure(session);
  }
}

/// After a question nobody answered, the node is left as the window would
/// never leave it, in the middle of a procedure: it is put in mode 0.
void idle_after_question(Session& session) {
  if (!session.node())
    return;
  try {
    session.log(std::string(drive::kTestModes[0].log_line));
    session.node()->write("SetModeOfOperation", std::int64_t{0});
  } catch (const std::exception& e) {
    session.log(e.what());
  }
}

}  // namespace

int run(const Request& r) {
  if (r.bus)
    link::set_bus_choice(r.bus);
  const Console::Lines lines = r.json  ? Console::Lines::kept
                               : r.csv ? Console::Lines::to_stderr
                                       : Console::Lines::to_stdout;
  Console console(lines, isatty(STDERR_FILENO) == 1);
  Report report;
  Session session(r, console, report);
  // The runner's report lines are log lines here, so that standard output
  // stays the command's (and the document's) alone.
  canopen_runner::set_line_sink(
      [&console](std::string_view line) { console.log(std::string(line)); });

  Outcome outcome = Outcome::done;
  std::optional<std::string> error, question;
  try {
    session.connect();
    // The commands that act on a node start as the window does, from freshly
    // reset nodes. scan and monitor only look: a reset would stop the test
    // whose numbers the monitor is there to record.
    if (r.command == Command::scan || r.command == Command::monitor)
      session.scan();
    else
      session.boot_and_scan();
    switch (r.command) {
      case Command::scan:
        scan(session, report);
        break;
      case Command::set_id:
        set_id(session, r);
        break;
      case Command::monitor:
        monitor(session, r, console, report);
        break;
      case Command::test:
        test(session, r);
        break;
      case Command::upload:
        upload(session, r, report);
        break;
      case Command::firmware:
        firmware(session, r);
        break;
      case Command::calibrate:
        calibrate(session, r);
        break;
    }
  } catch (const QuestionPending& q) {
    question = q.what();
    outcome = Outcome::question;
    idle_after_question(session);
  } catch (const std::exception& e) {
    error = e.what();
    outcome = Outcome::failed;
    session.mark(Outcome::failed);
  }
  console.done();
  canopen_runner::set_line_sink({});
  outcome = worse(outcome, session.worst());

  if (r.json) {
    std::cout << report.document(r.words, outcome, error, question, console.lines()).dump(2)
              << std::endl;
  } else if (error) {
    std::cerr << "vantle-cli: " << *error << std::endl;
  } else if (question) {
    std::cerr << "vantle-cli: stopped at a question; answer it with --yes or --no:\n"
              << *question << std::endl;
  }
  return exit_status(outcome);
}

int main_with(const std::vector<std::string>& args) {
  const Parsed parsed = parse_request(args, [](const char* name) { return std::getenv(name); });
  if (!parsed.request) {
    (parsed.to_stderr ? std::cerr : std::cout) << parsed.text << std::flush;
    return parsed.exit_status;
  }
  return run(*parsed.request);
}

}  // namespace vantle::cli
