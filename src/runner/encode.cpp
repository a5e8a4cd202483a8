/*
 * Turns a numeric value into the little-endian bytes of its data type, and reads a real number out
 * of quoted text. encode sends REAL32 to the floating-point path and every other type to the
 * integer path, which refuses reals instead of rounding them. Range checks come before any byte is
 * produced, so a value that does not fit throws DataError and is never truncated.
 */
#include "runner/encode.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "runner/data_error.hpp"
#include "runner/text.hpp"

namespace canopen_runner {
namespace {

std::vector<std::uint8_t> encode_integer(DATATYPE::Value type, const mpz_class& value) {
  const std::size_t bytes = DATATYPE::width(type);
  const unsigned long bits = static_cast<unsigned long>(bytes * 8);
  mpz_class min = 0;
  mpz_class max;
  if (DATATYPE::is_signed(type)) {
    // For INTEGER8 this gives 128, from which min becomes -128 and max 127. The order matters: min
    // is taken before max is lowered.
    mpz_ui_pow_ui(max.get_mpz_t(), 2, bits - 1);
    min = -max;
    max -= 1;
  } else {
    mpz_ui_pow_ui(max.get_mpz_t(), 2, bits);
    max -= 1;
  }
  if (value < min || value > max) {
    throw DataError(DataError::Kind::OutOfRange,
                    value.get_str() + " is out of range for " + std::string(DATATYPE::word(type)));
  }
  // Two's complement: the residue modulo 2^bits.
  mpz_class u;
  // Floor division keeps the residue non-negative. As INTEGER16, -2 becomes 65534, which the loop
  // below emits as FE FF.
  mpz_fdiv_r_2exp(u.get_mpz_t(), value.get_mpz_t(), bits);
  std::vector<std::uint8_t> out(bytes);
  for (std::size_t i = 0; i < bytes; ++i) {
    out[i] = static_cast<std::uint8_t>(mpz_fdiv_ui(u.get_mpz_t(), 256));
    u >>= 8;
  }
  return out;
}

std::vector<std::uint8_t> encode_real32(const Number& value) {
  double d;
  if (const auto* i = std::get_if<mpz_class>(&value)) {
    const auto converted = to_double(*i);
    if (!converted) {
      throw DataError(DataError::Kind::TooLarge, "integer too large to convert to a real");
    }
    d = *converted;
  } else {
    d = std::get<double>(value);
  }
  const float f = static_cast<float>(d);
  // A finite 1e39 turns into an infinity as a float and is refused, while an infinity or NaN given
  // as such passes through.
  if (std::isinf(f) && !std::isinf(d)) {
    throw DataError(DataError::Kind::OutOfRange, "value beyond the range of REAL32");
  }
  const auto bits = std::bit_cast<std::uint32_t>(f);
  return {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
          static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only `a` is folded to lower case, so `b` must already be lower case.
    const char x = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i])
      return false;
  }
  return true;
}

}  // namespace

std::vector<std::uint8_t> encode(DATATYPE::Value type, const Number& value) {
  if (type == DATATYPE::REAL32)
    return encode_real32(value);
  const auto* i = std::get_if<mpz_class>(&value);
  if (!i) {
    throw DataError(DataError::Kind::NotInteger,
                    "a real value is not valid for " + std::string(DATATYPE::word(type)));
  }
  return encode_integer(type, *i);
}

std::optional<double> real_from_text(std::string_view text) {
  std::string_view s = trim(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (equals_ignoring_case(s, "inf") || equals_ignoring_case(s, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_case(s, "nan")) {
    return std::copysign(std::numeric_limits<double>::quiet_NaN(), negative ? -1.0 : 1.0);
  }

  // digits ['.' [digits]] | '.' digits, then [e [sign] digits]; an
  // underscore only between two digits.
  std::string plain = negative ? "-" : "";
  std::size_t i = 0;
  // Copies a run of digits to `plain` without its underscores and tells whether it moved. "1_000"
  // gives 1000; in "1__0" it stops at the first underscore, and the leftover text makes the whole
  // parse fail.
  const auto digits = [&]() {
    const std::size_t start = i;
    while (i < s.size()) {
      if (is_digit(s[i])) {
        plain += s[i++];
      } else if (s[i] == '_' && i > start && is_digit(s[i - 1]) && i + 1 < s.size() &&
                 is_digit(s[i + 1])) {
        ++i;
      } else {
        break;
      }
    }
    return i > start;
  };
  bool mantissa = digits();
  if (i < s.size() && s[i] == '.') {
    plain += s[i++];
    // digits() must stand first: after "1." the other order would short-circuit and leave the
    // fraction unread. Either side of the point may be empty, but not both.
    mantissa = digits() || mantissa;
  }
  if (!mantissa)
    return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    plain += s[i++];
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
      plain += s[i++];
    // An exponent mark needs at least one digit, so "1e" and "1e+" have no value.
    if (!digits())
      return std::nullopt;
  }
  if (i != s.size())
    return std::nullopt;
  return real_from_decimal(plain);
}

}  // namespace canopen_runner
