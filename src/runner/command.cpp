/*
 * Translates the command words of a script line to COMMAND values and back, and tells what each
 * command requires. Everything rests on one constant table whose row number is the enum value:
 * from_word scans it, while the other lookups index it directly.
 */
#include "runner/command.hpp"

#include <array>

namespace canopen_runner {
namespace {

struct Entry {
  std::string_view word;
  std::optional<DATATYPE::Value> datatype;
  bool implemented;
};

// Row i must describe the enumerator of value i. CONTROL_NMT, for instance, is 9 and stands in the
// tenth row; two swapped rows would still compile but pair commands with the wrong words.
constexpr std::array<Entry, COMMAND::kCount> kCommands = {{
    {"FILE_INFO", DATATYPE::STRING, true},
    {"FILE_VERSION", DATATYPE::STRING, true},
    {"SETTING_NODE_ID", DATATYPE::UNSIGNED8, true},
    {"SETTING_NODE_ID_ADD", DATATYPE::INTEGER8, true},
    {"SETTING_B2B_TIMEOUT", DATATYPE::UNSIGNED16, true},
    {"SETTING_RETRIES", DATATYPE::UNSIGNED8, true},
    {"SETTING_SDO_TIMEOUT", DATATYPE::UNSIGNED16, true},
    {"CONTROL_PAUSE", DATATYPE::UNSIGNED16, true},
    {"CONTROL_WAIT_FOR", DATATYPE::UNSIGNED8, false},
    {"CONTROL_NMT", DATATYPE::UNSIGNED16, true},
    {"CONTROL_LSSM", DATATYPE::LSSMASTERRECORD, false},
    {"CONTROL_SDO_READ", DATATYPE::UNSIGNED8, false},
    {"CONTROL_SDO_BUFFER", std::nullopt, false},
}};

}  // namespace

std::optional<COMMAND::Value> COMMAND::from_word(std::string_view word) {
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    if (kCommands[i].word == word)
      return static_cast<Value>(i);
  }
  return std::nullopt;
}

std::string_view COMMAND::word(Value v) {
  return kCommands[v].word;
}

bool COMMAND::contains(std::string_view word) {
  return from_word(word).has_value();
}

std::optional<DATATYPE::Value> COMMAND::required_datatype(Value v) {
  return kCommands[v].datatype;
}

bool COMMAND::implemented(Value v) {
  return kCommands[v].implemented;
}

}  // namespace canopen_runner
