/*
 * Looks up the selector's tests in kTestModes by position or by drive mode, and hands typed values
 * to the shared decimal parser.
 */
#include "drive/test_modes.hpp"

#include "util/decimal.hpp"

namespace vantle::drive {

const TestMode* test_mode(int selector) {
  if (selector < 0 || static_cast<std::size_t>(selector) >= kTestModes.size())
    return nullptr;
  return &kTestModes[static_cast<std::size_t>(selector)];
}

std::optional<int> selector_for_drive_mode(std::int64_t mode) {
  // The position of the match is the result, so reordering kTestModes changes what both lookups
  // return.
  for (std::size_t i = 0; i < kTestModes.size(); ++i) {
    if (kTestModes[i].drive_mode == mode)
      return static_cast<int>(i);
  }
  return std::nullopt;
}

std::optional<std::int64_t> parse_test_value(std::string_view text) {
  return parse_decimal(text);
}

}  // namespace vantle::drive
