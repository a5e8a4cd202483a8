// vantle-cli's host for the shared procedures: the bus connection, the
// selected node, and the window's dialogs turned into lines, records for the
// document and the --yes/--no answers.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "canopen/network.hpp"
#include "cli/console.hpp"
#include "cli/report.hpp"
#include "cli/request.hpp"
#include "operations/calibration/host.hpp"
#include "operations/firmware.hpp"
#include "operations/safe_stop.hpp"
#include "operations/scan.hpp"

namespace vantle::cli {

/// A warning's question with neither --yes nor --no given: the command
/// stops where it was asked.
class QuestionPending : public std::runtime_error {
 public:
  explicit QuestionPending(const std::string& question) : std::runtime_error(question) {}
};

/// A unit's identity as the document gives it: vendor, product, revision
/// and serial, as numbers.
nlohmann::ordered_json identity_json(const operations::Identity& identity);

class Session final : public operations::FirmwareHost, public calibration::CalibrationHost {
 public:
  Session(const Request& request, Console& console, Report& report);
  ~Session() override;

  /// "Establishing a new network...": a new network connected on the
  /// port's channel. Throws canopen::DeviceUnavailableError.
  void connect();
  /// A fresh start of the nodes a command acts on: "Booting...", an NMT
  /// reset addressed to each of `ids` in turn (never to the whole bus, where
  /// other programs may be at work on other nodes), 0.5 s, and the scan.
  /// Returns the IDs found.
  std::vector<int> reset_and_scan(const std::vector<int>& ids);
  /// Scans again (the IDs found are the scan list).
  std::vector<int> scan();
  /// Makes node `id` the selected one, with its node object; its firmware
  /// version goes into the report.
  void select(int id);

  canopen::RemoteNode& selected() const;
  /// The device description every node object of the command is made from,
  /// read once.
  std::shared_ptr<const canopen::ObjectDictionary> dictionary();
  canopen::Network& network() override;
  canopen::RemoteNode* node() override { return node_.get(); }
  const std::shared_ptr<canopen::RemoteNode>& node_object() const { return node_; }
  std::vector<int> scan_list() const override { return scan_list_; }
  int selected_id() const override { return node_ ? node_->id() : 0; }
  /// The report's entry for the selected node (entry 0 when none).
  NodeReport& record() { return report_.node(selected_id()); }
  /// Marks the outcome of the selected node's entry, keeping the worse.
  void mark(Outcome outcome);
  /// The same for node `id`'s entry, with a procedure's outcome.
  void mark(int id, const operations::Outcome& outcome);
  /// The network slot, for a procedure that replaces the network, and the
  /// node object it ends with.
  std::unique_ptr<canopen::Network>& network_slot() { return network_; }
  void adopt(std::shared_ptr<canopen::RemoteNode> node) { node_ = std::move(node); }

  // operations::Host
  void log(const std::string& line) override;
  void show_busy(const std::string& text) override;
  void show_status(const std::string& text) override;
  /// A dialog's text: to the user, and into the selected node's messages.
  void message(operations::Severity severity, const std::string& text) override;
  void sleep(double seconds) override;

  // operations::FirmwareHost
  std::optional<std::string> choose_image() override;
  void reconnect() override;
  void rescan() override;
  void set_up_node() override;
  ProgramOutcome run_program(const std::vector<std::string>& argv,
                             std::chrono::milliseconds limit) override;

  // calibration::CalibrationHost
  canopen::Value read(std::string_view name) override;
  void write(std::string_view name, const canopen::Value& value) override;
  calibration::Answer warn(const std::string& message) override;
  /// A node found in a test mode is put in mode 0 first, as the window's
  /// selector would show and then leave that test.
  void idle_first() override;
  /// Watches the selected node for a reset until end_procedure().
  void begin_procedure(const std::string& name) override;
  void end_procedure() override;
  /// No monitor runs beside a command.
  void suspend_monitor() override {}
  void resume_monitor() override {}
  TimePoint now() const override;
  void select_position(std::size_t position) override;

 private:
  const Request& request_;
  Console& console_;
  Report& report_;
  std::string channel_;
  std::unique_ptr<canopen::Network> network_;
  std::shared_ptr<canopen::RemoteNode> node_;
  std::shared_ptr<const canopen::ObjectDictionary> dictionary_;
  std::vector<int> scan_list_;
  operations::StopPoints stops_;
};

}  // namespace vantle::cli
