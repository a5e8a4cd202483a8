/*
 * Carries out a command's steps on one bus connection and records them for the report. The calls
 * build on each other: connect() makes the network, scan() fills the list of nodes, and select()
 * chooses the node that reads and writes go to; network() and selected() throw when their step has
 * not happened. The selected node also decides which report entry is filled. read(), write() and
 * sleep() check for a stop signal, so a procedure built from them can be ended between steps.
 */
#include "cli/session.hpp"

#include <algorithm>

#include "canopen/eds.hpp"
#include "canopen/errors.hpp"
#include "drive/test_modes.hpp"
#include "link/bus_choice.hpp"
#include "operations/scan.hpp"
#include "util/clock.hpp"
#include "util/data_folder.hpp"
#include "util/os_name.hpp"

namespace vantle::cli {

nlohmann::ordered_json identity_json(const operations::Identity& identity) {
  return {{"vendor", identity.vendor},
          {"product", identity.product},
          {"revision", identity.revision},
          {"serial", identity.serial}};
}

Session::Session(const Request& request, Console& console, Report& report)
    : request_(request), console_(console), report_(report) {}

Session::~Session() {
  if (network_ && network_->connected()) {
    // An exception that leaves a destructor would end the program, so a failing disconnect is
    // swallowed here.
    try {
      network_->disconnect();
    } catch (const std::exception&) {
      // A bus that is already gone.
    }
  }
}

// The channel is worked out before anything is dropped, so an unknown port throws and leaves the
// old network and selection in place.
void Session::connect() {
  log("Establishing a new network...");
  const auto channel = link::port_channel(os_name(), request_.port);
  if (!channel) {
    throw canopen::DeviceUnavailableError("no CAN channel for port " + request_.port +
                                          " on this system");
  }
  channel_ = *channel;
  // Let go before its network is replaced. Nothing is selected after connect(), and select() has
  // to be called again.
  node_.reset();
  network_ = link::make_network();
  network_->connect(channel_, canopen::kDefaultBitrate);
}

// Each listed node gets its own reset, so nodes that are not in `ids` keep running. The pause lets
// them boot before the scan looks for them; with an empty list it is still waited out.
std::vector<int> Session::reset_and_scan(const std::vector<int>& ids) {
  log("Booting...");
  for (int id : ids)
    network().reset_node(id);
  sleep(0.5);
  return scan();
}

std::vector<int> Session::scan() {
  // Kept as a member because rescan() and select_position() work from it. An empty result is
  // logged, not thrown, so the caller has to look at the returned list.
  scan_list_ = operations::scan_nodes(network(), *this)->ids();
  if (scan_list_.empty())
    log(operations::kNoVantlesFound);
  return scan_list_;
}

// A node the network already knows is reused, not added twice. node_ is set before record() is
// used, because the version and identity belong in the new node's entry. If reading them throws,
// the node stays selected.
void Session::select(int id) {
  log("Selected node = " + std::to_string(id));
  if (!network().has_node(id)) {
    log("Adding new node: " + std::to_string(id));
    node_ = network().add_node(id, dictionary());
  } else {
    node_ = network().node(id);
  }
  record().firmware_version = operations::firmware_version(*node_);
  record().identity = identity_json(operations::read_identity(*node_));
}

std::shared_ptr<const canopen::ObjectDictionary> Session::dictionary() {
  // Read from the file on first use and then shared by every node added later, also after a
  // reconnect. A run that selects no node does not open the file here.
  if (!dictionary_) {
    dictionary_ = std::make_shared<const canopen::ObjectDictionary>(
        canopen::import_eds(data_path(operations::kEdsFile)));
  }
  return dictionary_;
}

canopen::RemoteNode& Session::selected() const {
  if (!node_)
    throw canopen::Error("no node selected");
  return *node_;
}

canopen::Network& Session::network() {
  if (!network_)
    throw canopen::DeviceUnavailableError("CAN network is not connected");
  return *network_;
}

// Does nothing while no node is selected. worse() keeps an earlier, graver outcome, so a later
// done cannot hide a failure.
void Session::mark(Outcome outcome) {
  if (node_)
    record().outcome = worse(record().outcome, outcome);
}

// Goes by ID and not by the selection, so it can record a node that is no longer selected. The
// entry is made if it does not exist.
void Session::mark(int id, const operations::Outcome& outcome) {
  NodeReport& entry = report_.node(id);
  entry.outcome = worse(entry.outcome, cli_outcome(outcome.ending));
}

void Session::log(const std::string& line) {
  console_.log(line);
}

void Session::show_busy(const std::string& text) {
  console_.busy(text);
}

void Session::show_status(const std::string&) {
  // The window's status field ends a busy step; the document has the
  // outcome.
  console_.done();
}

void Session::sleep(double seconds) {
  // In slices, so that a stop signal ends a long wait within a tenth of a
  // second.
  constexpr Duration kSlice = vantle::seconds(0.1);
  // The end is fixed once, so slices that run late do not add up: a wait of 0.25 s wakes at about
  // 0.1, 0.2 and 0.25 s. A wait of zero skips the loop but still checks for a stop.
  const TimePoint end = clock().now() + vantle::seconds(seconds);
  stops_.check();
  for (TimePoint now = clock().now(); now < end; now = clock().now()) {
    clock().sleep_until(std::min(end, now + kSlice));
    stops_.check();
  }
}

void Session::begin_procedure(const std::string& name) {
  // The pointer is null when no node is selected. Each call is meant to be matched by
  // end_procedure().
  stops_.begin(node_.get(), name);
}

void Session::end_procedure() {
  stops_.end();
}

TimePoint Session::now() const {
  return clock().now();
}

void Session::message(operations::Severity, const std::string& text) {
  // The document's outcome and error come from what the procedure returns.
  console_.message(text);
  // A message that comes before any selection has no node entry to go to and is kept for the
  // document as a whole.
  if (node_)
    record().messages.push_back(text);
  else
    report_.messages().push_back(text);
}

std::optional<std::string> Session::choose_image() {
  return data_path(request_.file);
}

// connect() clears the selection, so the node has to be found and selected again, which rescan()
// does.
void Session::reconnect() {
  network().disconnect();
  connect();
}

void Session::rescan() {
  scan();
  // Without --node this is 0, which lies outside the node IDs 1 to 127 and so matches nothing. If
  // the node is not found the selection stays as it was; after reconnect() that is none, and
  // set_up_node() throws.
  const int id = request_.node.value_or(0);
  for (int found : scan_list_) {
    if (found == id) {
      select(id);
      return;
    }
  }
}

void Session::set_up_node() {
  if (!node_) {
    throw canopen::Error("node " + std::to_string(request_.node.value_or(0)) +
                         " was not found after the update");
  }
  const std::string version = operations::firmware_version(*node_);
  // Replaces the version noted earlier, so the document shows the firmware that runs after the
  // update.
  record().firmware_version = version;
  log("Firmware version: " + version);
}

ProgramOutcome Session::run_program(const std::vector<std::string>& argv,
                                    std::chrono::milliseconds limit) {
  // With --json standard output carries the document alone.
  return vantle::run_program(argv, limit,
                             request_.json ? ProgramOutput::to_stderr : ProgramOutput::inherit);
}

canopen::Value Session::read(std::string_view name) {
  stops_.check();
  canopen::Value value = selected().read(name);
  // An answer that came after the node's boot-up is a fresh node's.
  stops_.check();
  // Recorded after the second check, so a value that arrives with a stop is not reported. The name
  // is the key, and a later read of the same object replaces the earlier one.
  record().measured[std::string(name)] = json_value(value);
  return value;
}

void Session::write(std::string_view name, const canopen::Value& value) {
  stops_.check();
  canopen::RemoteNode& node = selected();
  node.write(name, value);
  // Added after the write has returned, so a write that throws leaves no entry.
  record().written.push_back({{"object", std::string(name)}, {"value", json_value(value)}});
  if (name == "Save.Single") {
    // A store-single code is the stored object's index × 256 + subindex.
    const auto code = static_cast<std::uint32_t>(canopen::to_int64(value));
    const auto* stored = node.dictionary().find(static_cast<std::uint16_t>(code >> 8),
                                                static_cast<std::uint8_t>(code & 0xFF));
    // A code that matches no object in the dictionary is noted as its decimal number.
    record().stored.push_back(stored ? stored->full_name : std::to_string(code));
  } else if (name == "Save.All") {
    record().stored.push_back("all");
  }
}

calibration::Answer Session::warn(const std::string& text) {
  const char* answer = request_.answers == Answers::yes  ? "yes"
                       : request_.answers == Answers::no ? "no"
                                                         : "none";
  // Noted before the answer is acted on, so a question that stops the command is in the document
  // too, with "none".
  record().warnings.push_back({{"text", text}, {"answer", answer}});
  switch (request_.answers) {
    case Answers::yes:
      log("Warning answered Yes (--yes): " + operations::one_line(text));
      return calibration::Answer::yes;
    case Answers::no:
      log("Warning answered No (--no): " + operations::one_line(text));
      return calibration::Answer::no;
    case Answers::ask:
      break;
  }
  // Marked before the throw, since nothing after it runs. question outranks failed, so the entry
  // keeps it whatever milder outcome is merged in later.
  mark(Outcome::question);
  throw QuestionPending(text);
}

void Session::idle_first() {
  if (!node_)
    return;
  // Goes to the node directly and not through read() and write(), so this clean-up adds nothing to
  // `measured` or `written` and makes no stop check.
  const auto mode = canopen::to_int64(node_->read("SetModeOfOperation"));
  const auto selector = drive::selector_for_drive_mode(mode);
  // A mode that belongs to no test, or is idle already, is left alone.
  if (!selector || *selector == 0)
    return;
  log(std::string(drive::kTestModes[0].log_line));
  node_->write("SetModeOfOperation", std::int64_t{0});
}

void Session::select_position(std::size_t position) {
  // at() throws std::out_of_range for a position beyond the last scan's list, which is also what
  // happens before the first scan.
  select(scan_list_.at(position));
}

}  // namespace vantle::cli
