// The --json document: what a command did, per node, and how it ended.
// Its fields are described in the README ("vantle-cli's JSON document").
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "canopen/datatype.hpp"
#include "operations/outcome.hpp"

namespace vantle::cli {

/// How a command, or its work on one node, ended. `usage` is a command line
/// that could not be run; `interrupted` a stop signal.
enum class Outcome { done, failed, declined, question, interrupted, usage };

const char* outcome_name(Outcome outcome);
/// The outcome a procedure's ending makes.
Outcome cli_outcome(operations::Ending ending);
/// The exit status of an outcome: 0, 1, 1, 3, 128 + `signal` and 2.
int exit_status(Outcome outcome, int signal = 0);
/// `a` or `b`, whichever is worse: interrupted, then question, then failed,
/// then declined.
Outcome worse(Outcome a, Outcome b);

/// Rows a monitor document holds at most; later rows are counted in
/// samples_dropped (about 43 MB of document at 430 bytes a row).
inline constexpr std::size_t kMaxDocumentSamples = 100'000;

/// A value as the document holds it: a number or a string.
nlohmann::ordered_json json_value(const canopen::Value& value);

struct NodeReport {
  int node = 0;
  std::optional<std::string> firmware_version;
  /// The identity object's four values, as read at selection.
  std::optional<nlohmann::ordered_json> identity;
  /// The last value read of each object.
  nlohmann::ordered_json measured = nlohmann::ordered_json::object();
  /// Every write, in order: {"object", "value"}.
  nlohmann::ordered_json written = nlohmann::ordered_json::array();
  /// What the node was told to keep: object names, or "all".
  std::vector<std::string> stored;
  /// Warnings: {"text", "answer"} with answer "yes", "no" or "none".
  nlohmann::ordered_json warnings = nlohmann::ordered_json::array();
  /// Messages the window shows in a dialog.
  std::vector<std::string> messages;
  Outcome outcome = Outcome::done;
};

/// Now on the system's clock as ISO 8601 in UTC, to the second:
/// "2026-12-18T14:50:07Z".
std::string utc_time_text();

class Report {
 public:
  /// The entry of node `id`, made on first use; entries keep the order of
  /// their first use.
  NodeReport& node(int id);
  bool has_node(int id) const;

  /// A value of the command's own ("samples" of the monitor, "script" of the
  /// upload...).
  nlohmann::ordered_json& field(const std::string& name) { return fields_[name]; }
  /// What a dialog would have shown before any node was selected.
  std::vector<std::string>& messages() { return messages_; }
  /// When the command started, as the document gives it; set at the start.
  std::string started = utc_time_text();

  /// The document: the program, its version, the command's words, the
  /// outcome and exit status, the error (whenever the outcome is not done),
  /// the question (for outcome question), the log lines, the messages that
  /// belong to no node, the nodes and the command's own fields.
  nlohmann::ordered_json document(const std::vector<std::string>& words, Outcome outcome,
                                  int exit_status, const std::optional<std::string>& error,
                                  const std::optional<std::string>& question,
                                  const std::vector<std::string>& log) const;

 private:
  std::vector<NodeReport> nodes_;
  nlohmann::ordered_json fields_ = nlohmann::ordered_json::object();
  std::vector<std::string> messages_;
};

/// `doc` as text that is always valid JSON: bytes that are not UTF-8 (a
/// file name, a setting) become U+FFFD instead of ending the program.
std::string json_text(const nlohmann::ordered_json& doc);

}  // namespace vantle::cli
