/*
 * Carries out each command on a connected, scanned session: dispatch() hands the request to one
 * function, which works through the session and returns an operations outcome. Commands for a
 * single node pass through select_requested() first, and its check is what lets them dereference
 * `r.node` afterwards. Results travel by two paths besides the outcome: fields of the report, and
 * the session's record of what was written or stored. Refusals found here are thrown as
 * CommandError, while a procedure's own failure comes back as an outcome. check_test_value()
 * stands apart because it needs only the dictionary and can run before the connection.
 */
#include "cli/commands.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <string_view>

#include "canopen/errors.hpp"
#include "cli/monitor_rows.hpp"
#include "cli/session.hpp"
#include "drive/test_modes.hpp"
#include "link/bus_choice.hpp"
#include "operations/calibration/procedures.hpp"
#include "operations/firmware.hpp"
#include "operations/flashing_plan.hpp"
#include "operations/host.hpp"
#include "operations/monitor.hpp"
#include "operations/quick_motion.hpp"
#include "operations/scan.hpp"
#include "operations/settings.hpp"
#include "operations/upload.hpp"
#include "util/bounded_file.hpp"
#include "util/clock.hpp"
#include "util/data_folder.hpp"
#include "util/external_program.hpp"
#include "util/os_name.hpp"
#include "util/stop_signals.hpp"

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
  // The lookup uses the resolved path, but the message repeats the name as the user typed it.
  if (const auto refusal = regular_file_refusal(data_path(name)))
    throw CommandError(fmt::format("cannot read {} {}: it {}", what, name, *refusal));
}

/// Selects the request's node, which the scan must have found.
void select_requested(Session& session, const Request& r) {
  const auto& ids = session.scan_list();
  // A request without a node becomes 0, which is no valid CANopen node ID, so it is refused here
  // like an absent node. Callers rely on this when they use `*r.node` later.
  const int id = r.node.value_or(0);
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
    throw CommandError(fmt::format("node {} is not on the bus (found: {})", id,
                                   ids.empty() ? "none" : fmt::format("{}", fmt::join(ids, ", "))));
  }
  session.select(id);
}

// The outcome is settled from the scan list before any node is read; the loop only adds versions
// and identities to the report and the log.
operations::Outcome scan(Session& session, Report& report) {
  const auto ids = session.scan_list();
  const operations::Outcome outcome = operations::scan_outcome(ids, session);
  for (int id : ids) {
    auto node = session.network().add_node(id, session.dictionary());
    const std::string version = operations::firmware_version(*node);
    report.node(id).firmware_version = version;
    report.node(id).identity = identity_json(operations::read_identity(*node));
    session.log(fmt::format("Node {}: firmware version {}", id, version));
  }
  return outcome;
}

operations::Outcome set_id(Session& session, const Request& r) {
  select_requested(session, r);
  // change_node_id() takes the canopen list type, so the IDs found are copied into one.
  canopen::ScanList nodes;
  for (int id : session.scan_list())
    nodes.append(id);
  const operations::Outcome outcome =
      operations::change_node_id(session.selected(), r.new_id, nodes, session);
  if (!outcome.is_done())
    return outcome;
  const int new_id = static_cast<int>(r.new_id);
  // Recorded before the new scan, so that the change is still on record when the node does not
  // answer and the function throws.
  session.record().written.push_back({{"object", "NetCfg"}, {"value", new_id}});
  // A fresh scan, not the earlier list, has to show the new ID. Changing node 5 to 9 succeeds only
  // if 9 is in it; whether 5 is gone is not checked.
  const auto ids = session.scan();
  if (std::find(ids.begin(), ids.end(), new_id) == ids.end()) {
    throw CommandError(
        fmt::format("node {} did not answer with its new ID {} after the change", *r.node, new_id));
  }
  session.log(fmt::format("Node {} is now node {}", *r.node, new_id));
  return outcome;
}

/// A value of a monitor row in the document: null where no frame carried it.
nlohmann::ordered_json optional_json(const std::optional<double>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json();
}

/// The monitor's TPDO callbacks and SYNC for as long as it records, on
/// every way out: the callbacks write into the monitor's own rows.
class Recording {
 public:
  // Callbacks already on the two maps are removed first, so that a frame makes no second row
  // through an older one. The lambdas hold `rows` by reference, so the rows must outlive this
  // object.
  Recording(Session& session, canopen::RemoteNode& node, MonitorRows& rows)
      : session_(session), t3_(node.tpdo()[3]), t4_(node.tpdo()[4]) {
    t3_.clear_callbacks();
    t4_.clear_callbacks();
    t3_.add_callback([&rows](const canopen::PdoMap& pdo) { rows.on_tpdo3(pdo); });
    t4_.add_callback([&rows](const canopen::PdoMap& pdo) { rows.on_tpdo4(pdo); });
  }
  ~Recording() {
    // Nothing may leave the destructor: it also runs while another exception unwinds, and a second
    // one would end the process. SYNC is stopped before the callbacks go.
    try {
      session_.network().sync().stop();
    } catch (const std::exception&) {
      // No network: no SYNC either.
    }
    t3_.clear_callbacks();
    t4_.clear_callbacks();
  }
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

 private:
  // The session and the node's maps are borrowed, so both must outlive the recording.
  Session& session_;
  canopen::PdoMap& t3_;
  canopen::PdoMap& t4_;
};

// Frames fill `rows` on the receive thread while this loop drains them, looks for trouble and
// sleeps. A stop signal, a SYNC error or a silent node leaves the loop by an exception, after what
// was recorded has been saved.
operations::Outcome monitor(Session& session, const Request& r, Console& console, Report& report) {
  select_requested(session, r);
  canopen::RemoteNode& node = session.selected();
  operations::set_up_monitor(node, session);
  // Taken after the set-up, so the time that needed counts neither towards the recording nor
  // towards the silence limit, which runs from here until the first TPDO 3 frame.
  const TimePoint start = clock().now();
  MonitorRows rows(start,
                   r.interval ? MonitorRows::Rows::on_request : MonitorRows::Rows::per_frame);
  if (r.csv)
    console.print(kCsvHeader);

  // The rows go into the report as they come, so that a run that ends early
  // (a lost bus, a stop signal) still has what it recorded.
  std::size_t count = 0, dropped = 0;
  // Set before the first row, so that a run without frames still reports a count of zero.
  report.field("sample_count") = 0;
  if (r.json) {
    report.field("samples") = nlohmann::ordered_json::array();
    report.field("samples_dropped") = 0;
  }
  std::optional<MonitorRow> latest;
  operations::Outcome outcome;
  // Empties the queue into the CSV output and the report, then checks the temperature. Only the
  // document's samples are capped: three rows past the limit give samples_dropped 3, while
  // sample_count and the CSV include them.
  auto take_rows = [&] {
    for (const MonitorRow& row : rows.take()) {
      ++count;
      latest = row;
      if (r.csv)
        console.print(csv_line(row));
      if (r.json) {
        auto& samples = report.field("samples");
        if (samples.size() < kMaxDocumentSamples) {
          samples.push_back({{"time_s", row.time_s},
                             {"bus_voltage_V", optional_json(row.bus_voltage_v)},
                             {"amplifier_temp_C", optional_json(row.amplifier_temp_c)},
                             {"position_deg", optional_json(row.position_deg)},
                             {"speed_rpm", optional_json(row.speed_rpm)}});
        } else {
          report.field("samples_dropped") = ++dropped;
        }
      }
      report.field("sample_count") = count;
    }
    // As in the window, every refresh of an overheating amplifier's values
    // stops the test.
    const auto temperature = rows.take_refreshed_temperature();
    // Taking the temperature clears its refresh flag, so one frame is judged once however often
    // the loop wakes. The stop's result is merged into the outcome and recording goes on.
    if (temperature && operations::overheating(*temperature))
      outcome = operations::combined(outcome, operations::stop_overheated_test(node, session));
  };
  auto summary = [&] {
    if (const std::size_t waited = rows.dropped())
      session.log(fmt::format("{} rows were not recorded: too many waited", waited));
    if (latest) {
      session.log(fmt::format("{} rows; last: {}", count, csv_line(*latest)));
    } else {
      session.log("No row was recorded: no frame came");
    }
  };

  session.log("Turning on ADC Monitor");
  session.show_busy("Monitoring node " + std::to_string(node.id()) + "...");
  const TimePoint end = start + seconds(r.seconds);
  try {
    // Lives only inside the try block, so on a normal end and on an exception alike SYNC is
    // stopped and the callbacks are removed before the last take_rows() collects what is still
    // queued.
    Recording recording(session, node, rows);
    session.network().sync().start(operations::kMonitorSyncPeriod);
    // Rows are taken every 50 ms: at most 110 frames a second come in, and
    // the queue holds far more than that. TPDO 3 comes every 0.1 s whether
    // the shaft turns or not; a second without one is a lost node or bus.
    // With --interval a row is made at each period's end, with the latest
    // values.
    TimePoint next_row = r.interval ? start + seconds(*r.interval) : TimePoint::max();
    while (clock().now() < end) {
      // Wakes at the earliest of the end, 50 ms from now and the next row. Without --interval the
      // next row is at the largest time point and never decides.
      clock().sleep_until(std::min({end, clock().now() + seconds(0.05), next_row}));
      if (const TimePoint now = clock().now(); now >= next_row) {
        rows.add_row(now);
        // Periods that were slept through give no rows of their own. With an interval of 0.25 s
        // and a row due at 1.0, waking at 1.6 makes one row stamped 1.6 and moves the next to
        // 1.75. The interval must be positive for this to end.
        while (next_row <= now)
          next_row += seconds(*r.interval);
      }
      // Rows are taken before the checks below, each of which may throw.
      take_rows();
      check_stop();
      if (const auto lost = session.network().sync().last_error())
        throw CommandError(*lost);
      // Only TPDO 3 counts as a sign of life. The time starts at the monitor's start, so a node
      // that never sends is caught too.
      if (clock().now() - rows.last_tpdo3() > seconds(operations::kMonitorSilenceLimit))
        throw CommandError(operations::no_data_text(node.id()));
    }
  } catch (const std::exception&) {
    // Saves and logs what came in since the last round, then passes the same exception on to the
    // caller.
    take_rows();
    summary();
    throw;
  }
  take_rows();
  session.show_status("Ready");
  session.log("Turning off ADC Monitor");
  summary();
  return outcome;
}

operations::Outcome test(Session& session, const Request& r) {
  select_requested(session, r);
  canopen::RemoteNode& node = session.selected();
  const drive::TestMode& mode = drive::kTestModes.at(r.test_mode);
  operations::select_test_mode(node, mode, session);
  auto& written = session.record().written;
  // Recorded as soon as the mode is selected, so that it stays on record if the test command then
  // fails.
  written.push_back({{"object", "SetModeOfOperation"}, {"value", mode.drive_mode}});
  // A mode without a command is complete once selected; the test value is not used.
  if (mode.command == drive::Command::none)
    return operations::Outcome::done();
  const operations::Outcome outcome =
      operations::run_test_command(node, mode, r.test_value, session);
  if (!outcome.is_done())
    return outcome;
  const char* object = operations::command_object(mode.command);
  // The value on record is read back from the node rather than copied from the request, so it
  // shows what the drive holds.
  written.push_back({{"object", object}, {"value", json_value(node.read(object))}});
  return outcome;
}

operations::Outcome upload(Session& session, const Request& r, Report& report) {
  // A missing script ends the command before a node is selected or an upload channel is looked
  // for.
  require_file(r.file, "script");
  select_requested(session, r);
  const auto channel = operations::upload_channel(os_name(), r.port, session);
  if (!channel)
    return operations::Outcome::failed(operations::kUploadUnavailable);
  operations::UploadRequest request{r.port, *channel, *r.node, operations::kEdsFile, r.file};
  const operations::UploadOutcome outcome =
      operations::upload_configuration(session.network_slot(), request, session);
  // The upload works on the session's network slot, not on a node, so the session takes over the
  // node it hands back, whatever the outcome.
  session.adopt(outcome.node);
  report.field("script") = r.file;
  report.field("script_ok") = outcome.script_ok;
  // Whether the settings were kept is separate from whether the script succeeded, so the two are
  // reported independently.
  if (outcome.kept)
    session.record().stored.push_back("all");
  return outcome.outcome;
}

// Everything that can be refused without the node (image, bootloader code, interpreter, script) is
// checked before the node is selected and idled.
operations::Outcome firmware(Session& session, const Request& r) {
  require_file(r.file, "firmware image");
  const std::string os = os_name();
  const operations::FirmwareSettings settings = operations::firmware_settings_in_force(
      r.bootloader_code, r.script_interpreter, link::current_bus_choice(), os);
  if (!settings.bootloader_code) {
    throw CommandError(
        fmt::format("no bootloader-entry code is set, so the firmware update cannot start: give "
                    "--bootloader-code CODE or set {}",
                    operations::kBootloaderCodeVariable));
  }
  operations::FirmwareRequest request;
  request.interpreter = settings.script_interpreter;
  if (os != "windows") {
    // Off Windows only the script can flash: both it and its interpreter are
    // there, or the node is not sent into its bootloader at all.
    const auto words = operations::command_words(request.interpreter);
    // The emptiness test has to come first, since front() of an empty list is undefined. Only the
    // first word is looked for as a program.
    if (words.empty() || !program_found(words.front())) {
      throw CommandError(fmt::format(
          "cannot update firmware: the script interpreter {} is not found", request.interpreter));
    }
    require_file("flashv4", "the flashing script");
  }
  select_requested(session, r);
  session.idle_first();
  // Holds a value here, because a missing code has already thrown above.
  request.code = *settings.bootloader_code;
  request.os = os;
  request.node_id = *r.node;
  request.port = r.port;
  request.node_text = std::to_string(*r.node);
  return operations::update_firmware(session, request);
}

/// The procedure vantle-cli runs for `name`.
auto procedure_named(std::string_view name) {
  for (const auto& p : kProcedures) {
    if (p.name == name)
      return p.run;
  }
  throw CommandError("no calibration procedure \"" + std::string(name) + "\"");
}

operations::Outcome calibrate(Session& session, const Request& r) {
  std::vector<int> ids;
  if (r.all_nodes) {
    ids = session.scan_list();
    // Throwing on an empty list is what allows ids.front() below.
    if (ids.empty())
      throw CommandError("no node on the bus to calibrate");
  } else {
    select_requested(session, r);
    ids = {*r.node};
  }
  operations::Outcome outcome;
  // "all" on all nodes is one joint procedure that returns an outcome for each node. On a single
  // node, "all" is looked up by name like any other procedure.
  if (r.procedure == "all" && r.all_nodes) {
    session.select(ids.front());
    for (const auto& [id, node_outcome] : procedures::calibrate_all_vantles(session)) {
      session.mark(id, node_outcome);
      outcome = operations::combined(outcome, node_outcome);
    }
    return outcome;
  }
  // Looked up before the loop, so that an unknown name throws before any calibration starts.
  const auto procedure = procedure_named(r.procedure);
  for (int id : ids) {
    // A single requested node is already selected by select_requested() and is not selected again.
    if (session.selected_id() != id)
      session.select(id);
    const operations::Outcome node_outcome = procedure(session);
    // Each node is marked with its own outcome here, which is why run() leaves calibrate out when
    // it marks the selected node. An outcome that is not done does not end the loop: the remaining
    // nodes still run.
    session.mark(id, node_outcome);
    outcome = operations::combined(outcome, node_outcome);
  }
  return outcome;
}

}  // namespace

void check_test_value(Session& session, const Request& r) {
  const drive::TestMode& mode = drive::kTestModes.at(r.test_mode);
  if (const auto refusal =
          operations::test_value_refusal(mode, r.test_value, *session.dictionary()))
    throw CommandError(*refusal);
}

operations::Outcome dispatch(Session& session, const Request& r, Console& console, Report& report) {
  switch (r.command) {
    case Command::scan:
      return scan(session, report);
    case Command::set_id:
      return set_id(session, r);
    case Command::monitor:
      return monitor(session, r, console, report);
    case Command::test:
      return test(session, r);
    case Command::upload:
      return upload(session, r, report);
    case Command::firmware:
      return firmware(session, r);
    case Command::calibrate:
      return calibrate(session, r);
  }
  // Reached only by a value outside the cases. Without a default label, compilers can warn when a
  // new command is not handled.
  throw CommandError("unknown command");
}

}  // namespace vantle::cli
