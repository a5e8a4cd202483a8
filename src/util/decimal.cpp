/*
 * Parses an optionally signed decimal integer, with single underscores allowed between digits, and
 * returns nullopt for malformed or out-of-range text.
 */
#include "util/decimal.hpp"

#include <limits>

#include "util/trim.hpp"

namespace vantle {

std::optional<std::int64_t> parse_decimal(std::string_view text) {
  text = trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty())
    return std::nullopt;
  // Magnitude accumulated as unsigned so that INT64_MIN fits.
  std::uint64_t value = 0;
  const std::uint64_t limit = negative ? std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1
                                       : std::uint64_t(std::numeric_limits<std::int64_t>::max());
  bool last_was_digit = false;
  for (char c : text) {
    if (c == '_') {
      // Refuses a leading or doubled underscore: "1_000" passes, "_1" and "1__0" do not.
      if (!last_was_digit)
        return std::nullopt;
      last_was_digit = false;
      continue;
    }
    if (c < '0' || c > '9')
      return std::nullopt;
    const unsigned d = static_cast<unsigned>(c - '0');
    // Checked before multiplying, so the value cannot overflow. For a limit ending in 807, the
    // prefix ending in 580 accepts a final 7 but not an 8.
    if (value > (limit - d) / 10)
      return std::nullopt;
    value = value * 10 + d;
    last_was_digit = true;
  }
  if (!last_was_digit)
    return std::nullopt;  // trailing underscore
  // Unsigned subtraction wraps, so even INT64_MIN needs no signed negation.
  if (negative)
    return static_cast<std::int64_t>(0 - value);
  return static_cast<std::int64_t>(value);
}

}  // namespace vantle
