// Fuzzes the value parser: parse_int and parse_data with any data type word,
// node ID and data bytes. Besides crashes and sanitizer reports it traps on a
// broken guarantee: a payload of the wrong width, or a second parse of the
// same inputs that disagrees with the first.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "quiet.hpp"
#include "runner/datatype.hpp"
#include "runner/format.hpp"
#include "runner/value.hpp"

using namespace canopen_runner;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silence_output();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2)
    return 0;
  // Byte 0 picks the word (16: one outside the fifteen), byte 1 the node ID.
  const unsigned pick = data[0] % (DATATYPE::kCount + 1);
  const std::string word = pick < DATATYPE::kCount
                               ? std::string(DATATYPE::word(static_cast<DATATYPE::Value>(pick)))
                               : std::string("UNSIGNED");
  const int node_id = data[1] == 0xFF ? -1 : data[1];
  const std::string_view field(reinterpret_cast<const char*>(data + 2), size - 2);

  (void)parse_int(field);

  const auto first = parse_data(word, field, node_id);
  const auto second = parse_data(word, field, node_id);
  if (first.has_value() != second.has_value())
    __builtin_trap();
  if (!first)
    return 0;
  if (first->bytes() != second->bytes())
    __builtin_trap();
  if (first->value.has_value() != second->value.has_value())
    __builtin_trap();
  if (first->value && number_text(*first->value) != number_text(*second->value))
    __builtin_trap();

  if (pick < DATATYPE::kCount) {
    const auto type = static_cast<DATATYPE::Value>(pick);
    if (DATATYPE::is_integer(type) || type == DATATYPE::REAL32) {
      if (!first->value || first->bytes().size() != DATATYPE::width(type))
        __builtin_trap();
    } else if (first->value) {
      __builtin_trap();
    }
  }
  return 0;
}
