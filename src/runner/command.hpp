// The command words of a script line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "runner/datatype.hpp"

namespace canopen_runner {

class COMMAND {
 public:
  /// In the order of the words.
  enum Value : std::uint8_t {
    FILE_INFO,
    FILE_VERSION,
    SETTING_NODE_ID,
    SETTING_NODE_ID_ADD,
    SETTING_B2B_TIMEOUT,
    SETTING_RETRIES,
    SETTING_SDO_TIMEOUT,
    CONTROL_PAUSE,
    CONTROL_WAIT_FOR,
    CONTROL_NMT,
    CONTROL_LSSM,
    CONTROL_SDO_READ,
    CONTROL_SDO_BUFFER,
  };
  static constexpr std::size_t kCount = 13;

  /// The value that `word` names, matched exactly and case-sensitively.
  static std::optional<Value> from_word(std::string_view word);
  static std::string_view word(Value v);
  /// True when the trimmed `word` is one of the thirteen words.
  static bool contains(std::string_view word);

  /// The data type a line with this command must use; none for
  /// CONTROL_SDO_BUFFER, which takes any.
  static std::optional<DATATYPE::Value> required_datatype(Value v);
  /// False for the commands that the runner accepts but does not carry out
  /// (CONTROL_WAIT_FOR, CONTROL_LSSM, CONTROL_SDO_READ, CONTROL_SDO_BUFFER).
  static bool implemented(Value v);
};

}  // namespace canopen_runner
