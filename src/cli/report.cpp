/*
 * Collects what a command did on each node and turns it, with the command's outcome, into an exit
 * status and a JSON document. While the command runs, callers fill the entries that Report::node()
 * hands out; document() then copies them out once and json_text() renders the result. worse()
 * merges outcomes by rank, so folding several steps into one entry keeps the gravest.
 */
#include "cli/report.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "util/version.hpp"

namespace vantle::cli {

const char* outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::done:
      return "done";
    case Outcome::failed:
      return "failed";
    case Outcome::declined:
      return "declined";
    case Outcome::question:
      return "question";
    case Outcome::interrupted:
      return "interrupted";
    case Outcome::usage:
      return "usage";
  }
  // Reached by a value outside the enumeration. The switch has no default label, so a compiler
  // that checks switches can point out a new enumerator that lacks a case.
  return "failed";
}

Outcome cli_outcome(operations::Ending ending) {
  switch (ending) {
    case operations::Ending::done:
      return Outcome::done;
    case operations::Ending::failed:
      return Outcome::failed;
    case operations::Ending::declined:
      return Outcome::declined;
    case operations::Ending::interrupted:
      return Outcome::interrupted;
  }
  return Outcome::failed;
}

// `signal` matters for interrupted alone: signal 2 gives 130, and the default 0 gives 128.
int exit_status(Outcome outcome, int signal) {
  switch (outcome) {
    case Outcome::done:
      return 0;
    case Outcome::question:
      return 3;
    case Outcome::interrupted:
      return 128 + signal;
    case Outcome::usage:
      return 2;
    case Outcome::failed:
    case Outcome::declined:
      return 1;
  }
  return 1;
}

// Compares by rank, not by the enumerators' order: failed (2) beats declined (1), although
// declined is declared later. usage ranks above interrupted, and a tie returns `a`.
Outcome worse(Outcome a, Outcome b) {
  auto rank = [](Outcome o) {
    switch (o) {
      case Outcome::done:
        return 0;
      case Outcome::declined:
        return 1;
      case Outcome::failed:
        return 2;
      case Outcome::question:
        return 3;
      case Outcome::interrupted:
        return 4;
      case Outcome::usage:
        return 5;
    }
    return 2;
  };
  return rank(a) >= rank(b) ? a : b;
}

nlohmann::ordered_json json_value(const canopen::Value& value) {
  return std::visit([](const auto& v) { return nlohmann::ordered_json(v); }, value);
}

// The reference points into a vector, so adding another node may move the entries and leave it
// dangling. Fetch the entry again instead of keeping it across calls.
NodeReport& Report::node(int id) {
  const auto found = std::find_if(nodes_.begin(), nodes_.end(),
                                  [id](const NodeReport& n) { return n.node == id; });
  if (found != nodes_.end())
    return *found;
  nodes_.push_back({});
  nodes_.back().node = id;
  return nodes_.back();
}

bool Report::has_node(int id) const {
  return std::any_of(nodes_.begin(), nodes_.end(),
                     [id](const NodeReport& n) { return n.node == id; });
}

std::string utc_time_text() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
#if defined(_WIN32)
  // Microsoft's gmtime_s takes the result first, POSIX gmtime_r takes it last. Both fill the
  // caller's struct instead of a shared static one.
  gmtime_s(&utc, &now);
#else
  gmtime_r(&now, &utc);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

nlohmann::ordered_json Report::document(const std::vector<std::string>& words, Outcome outcome,
                                        int status, const std::optional<std::string>& error,
                                        const std::optional<std::string>& question,
                                        const std::vector<std::string>& log) const {
  // An ordered_json keeps insertion order, so the order of these assignments is the order of the
  // keys in the text.
  nlohmann::ordered_json doc;
  doc["program"] = "vantle-cli";
  doc["version"] = std::string(kVersion);
  doc["command"] = words;
  doc["started"] = started;
  // Taken at the moment of the call, so the document has to be built after the work is over.
  doc["finished"] = utc_time_text();
  doc["outcome"] = outcome_name(outcome);
  doc["exit_status"] = status;
  // Without a value the key is left out altogether, not written as null.
  if (error)
    doc["error"] = *error;
  if (question)
    doc["question"] = *question;
  doc["log"] = log;
  doc["messages"] = messages_;
  // Made an array explicitly, so that a command that touched no node gives [] and not null.
  nlohmann::ordered_json nodes = nlohmann::ordered_json::array();
  for (const NodeReport& n : nodes_) {
    nlohmann::ordered_json j;
    j["node"] = n.node;
    if (n.firmware_version)
      j["firmware_version"] = *n.firmware_version;
    if (n.identity)
      j["identity"] = *n.identity;
    j["measured"] = n.measured;
    j["written"] = n.written;
    j["stored"] = n.stored;
    j["warnings"] = n.warnings;
    j["messages"] = n.messages;
    j["outcome"] = outcome_name(n.outcome);
    nodes.push_back(std::move(j));
  }
  doc["nodes"] = std::move(nodes);
  // The command's own fields land beside the fixed keys, and one with the same name would replace
  // the fixed value. Names such as "log" or "nodes" are therefore taken.
  for (const auto& [name, value] : fields_.items())
    doc[name] = value;
  return doc;
}

std::string json_text(const nlohmann::ordered_json& doc) {
  // The `false` leaves valid non-ASCII text unescaped. With the library's default strict handler,
  // dump() would throw on a malformed byte.
  return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace vantle::cli
