#include "canopen/datatype.hpp"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "canopen/errors.hpp"
#include "util/real_text.hpp"
#include "util/rounding.hpp"

namespace vantle::canopen {

namespace {

// Doubles at or beyond this magnitude round to infinity as a float: FLT_MAX
// plus half its unit in the last place (a tie goes to the even neighbour,
// which lies above FLT_MAX).
constexpr double kFloatOverflow = 340282356779733661637539395458142568448.0;  // 2^128 - 2^103

// 2^63 and 2^64 as doubles, the exclusive upper bounds of the 64-bit ranges.
constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;

std::string describe(DataType t) {
  return std::string(type_name(t));
}

// A whole number of either signedness, as the integer encoders need it.
struct Whole {
  bool negative = false;
  std::uint64_t magnitude = 0;
};

Whole whole_from_real(double x, DataType t) {
  if (!std::isfinite(x)) {
    throw ValueError("Cannot convert " + vantle::format_real(x) + " to " + describe(t));
  }
  double r = vantle::round_half_even(x);
  if (r < -kTwo63 || r >= kTwo64) {
    throw ValueError("Value " + vantle::format_real(x) + " is out of range for " + describe(t));
  }
  // Negating a double is exact, and -2^63 <= r gives a magnitude of at most 2^63.
  if (r < 0)
    return {true, static_cast<std::uint64_t>(-r)};
  return {false, static_cast<std::uint64_t>(r)};
}

Whole whole_of(const Value& v, DataType t) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) {
    if (*i < 0)
      return {true, static_cast<std::uint64_t>(-(*i + 1)) + 1u};
    return {false, static_cast<std::uint64_t>(*i)};
  }
  if (const auto* u = std::get_if<std::uint64_t>(&v))
    return {false, *u};
  if (const auto* d = std::get_if<double>(&v))
    return whole_from_real(*d, t);
  throw ValueError("A text value cannot be written as " + describe(t));
}

std::string whole_text(const Whole& w) {
  return (w.negative ? "-" : "") + std::to_string(w.magnitude);
}

std::vector<std::uint8_t> little_endian(std::uint64_t raw, unsigned bytes) {
  std::vector<std::uint8_t> out(bytes);
  for (unsigned i = 0; i < bytes; ++i)
    out[i] = static_cast<std::uint8_t>(raw >> (8 * i));
  return out;
}

std::uint64_t from_little_endian(std::span<const std::uint8_t> bytes) {
  std::uint64_t raw = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i)
    raw |= std::uint64_t{bytes[i]} << (8 * i);
  return raw;
}

std::vector<std::uint8_t> encode_integer(DataType t, const Value& v) {
  const unsigned bits = size_bits(t);
  const Whole w = whole_of(v, t);
  std::uint64_t raw = 0;
  bool fits = false;
  if (t == DataType::Boolean) {
    fits = !w.negative && w.magnitude <= 1;
    raw = w.magnitude;
  } else if (is_unsigned_integer(t)) {
    const std::uint64_t max = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
    fits = !w.negative && w.magnitude <= max;
    raw = w.magnitude;
  } else {
    const std::uint64_t half = std::uint64_t{1} << (bits - 1);  // |min|; max is half - 1
    fits = w.negative ? w.magnitude <= half : w.magnitude < half;
    raw = w.negative ? ~w.magnitude + 1u : w.magnitude;  // two's complement
  }
  if (!fits) {
    throw ValueError("Value " + whole_text(w) + " is out of range for " + describe(t));
  }
  return little_endian(raw, bits / 8);
}

double real_of(const Value& v, DataType t) {
  if (const auto* i = std::get_if<std::int64_t>(&v))
    return static_cast<double>(*i);
  if (const auto* u = std::get_if<std::uint64_t>(&v))
    return static_cast<double>(*u);
  if (const auto* d = std::get_if<double>(&v))
    return *d;
  throw ValueError("A text value cannot be written as " + describe(t));
}

std::vector<std::uint8_t> encode_real(DataType t, const Value& v) {
  const double x = real_of(v, t);
  if (t == DataType::Real64) {
    std::uint64_t raw;
    std::memcpy(&raw, &x, sizeof raw);
    return little_endian(raw, 8);
  }
  if (std::isfinite(x) && std::fabs(x) >= kFloatOverflow) {
    throw ValueError("Value " + vantle::format_real(x) + " is out of range for REAL32");
  }
  const float f = static_cast<float>(x);
  std::uint32_t raw;
  std::memcpy(&raw, &f, sizeof raw);
  return little_endian(raw, 4);
}

}  // namespace

bool is_known(std::uint16_t code) {
  switch (static_cast<DataType>(code)) {
    case DataType::Boolean:
    case DataType::Integer8:
    case DataType::Integer16:
    case DataType::Integer32:
    case DataType::Unsigned8:
    case DataType::Unsigned16:
    case DataType::Unsigned32:
    case DataType::Real32:
    case DataType::VisibleString:
    case DataType::OctetString:
    case DataType::UnicodeString:
    case DataType::Domain:
    case DataType::Integer24:
    case DataType::Real64:
    case DataType::Integer40:
    case DataType::Integer48:
    case DataType::Integer56:
    case DataType::Integer64:
    case DataType::Unsigned24:
    case DataType::Unsigned40:
    case DataType::Unsigned48:
    case DataType::Unsigned56:
    case DataType::Unsigned64:
      return true;
  }
  return false;
}

bool is_signed_integer(DataType t) {
  switch (t) {
    case DataType::Integer8:
    case DataType::Integer16:
    case DataType::Integer24:
    case DataType::Integer32:
    case DataType::Integer40:
    case DataType::Integer48:
    case DataType::Integer56:
    case DataType::Integer64:
      return true;
    default:
      return false;
  }
}

bool is_unsigned_integer(DataType t) {
  switch (t) {
    case DataType::Boolean:
    case DataType::Unsigned8:
    case DataType::Unsigned16:
    case DataType::Unsigned24:
    case DataType::Unsigned32:
    case DataType::Unsigned40:
    case DataType::Unsigned48:
    case DataType::Unsigned56:
    case DataType::Unsigned64:
      return true;
    default:
      return false;
  }
}

bool is_integer(DataType t) {
  return is_signed_integer(t) || is_unsigned_integer(t);
}

bool is_real(DataType t) {
  return t == DataType::Real32 || t == DataType::Real64;
}

bool is_bytes(DataType t) {
  return t == DataType::VisibleString || t == DataType::OctetString ||
         t == DataType::UnicodeString || t == DataType::Domain;
}

unsigned size_bits(DataType t) {
  switch (t) {
    case DataType::Boolean:
    case DataType::Integer8:
    case DataType::Unsigned8:
      return 8;
    case DataType::Integer16:
    case DataType::Unsigned16:
      return 16;
    case DataType::Integer24:
    case DataType::Unsigned24:
      return 24;
    case DataType::Integer32:
    case DataType::Unsigned32:
    case DataType::Real32:
      return 32;
    case DataType::Integer40:
    case DataType::Unsigned40:
      return 40;
    case DataType::Integer48:
    case DataType::Unsigned48:
      return 48;
    case DataType::Integer56:
    case DataType::Unsigned56:
      return 56;
    case DataType::Integer64:
    case DataType::Unsigned64:
    case DataType::Real64:
      return 64;
    default:
      return 0;
  }
}

std::string_view type_name(DataType t) {
  switch (t) {
    case DataType::Boolean:
      return "BOOLEAN";
    case DataType::Integer8:
      return "INTEGER8";
    case DataType::Integer16:
      return "INTEGER16";
    case DataType::Integer32:
      return "INTEGER32";
    case DataType::Unsigned8:
      return "UNSIGNED8";
    case DataType::Unsigned16:
      return "UNSIGNED16";
    case DataType::Unsigned32:
      return "UNSIGNED32";
    case DataType::Real32:
      return "REAL32";
    case DataType::VisibleString:
      return "VISIBLE_STRING";
    case DataType::OctetString:
      return "OCTET_STRING";
    case DataType::UnicodeString:
      return "UNICODE_STRING";
    case DataType::Domain:
      return "DOMAIN";
    case DataType::Integer24:
      return "INTEGER24";
    case DataType::Real64:
      return "REAL64";
    case DataType::Integer40:
      return "INTEGER40";
    case DataType::Integer48:
      return "INTEGER48";
    case DataType::Integer56:
      return "INTEGER56";
    case DataType::Integer64:
      return "INTEGER64";
    case DataType::Unsigned24:
      return "UNSIGNED24";
    case DataType::Unsigned40:
      return "UNSIGNED40";
    case DataType::Unsigned48:
      return "UNSIGNED48";
    case DataType::Unsigned56:
      return "UNSIGNED56";
    case DataType::Unsigned64:
      return "UNSIGNED64";
  }
  return "UNKNOWN";
}

std::vector<std::uint8_t> encode(DataType t, const Value& v) {
  if (is_integer(t))
    return encode_integer(t, v);
  if (is_real(t))
    return encode_real(t, v);
  if (is_bytes(t)) {
    const auto* s = std::get_if<std::string>(&v);
    if (s == nullptr)
      throw ValueError("A number cannot be written as " + describe(t));
    return {s->begin(), s->end()};
  }
  throw ValueError("Unsupported data type 0x" + std::to_string(static_cast<unsigned>(t)));
}

Value decode(DataType t, std::span<const std::uint8_t> bytes) {
  if (is_bytes(t))
    return std::string(bytes.begin(), bytes.end());
  const unsigned bits = size_bits(t);
  if (bits == 0) {
    throw ValueError("Unsupported data type 0x" + std::to_string(static_cast<unsigned>(t)));
  }
  if (bytes.size() != bits / 8) {
    throw ValueError(describe(t) + " needs " + std::to_string(bits / 8) + " bytes, got " +
                     std::to_string(bytes.size()));
  }
  const std::uint64_t raw = from_little_endian(bytes);
  if (t == DataType::Real32) {
    const auto narrow = static_cast<std::uint32_t>(raw);
    float f;
    std::memcpy(&f, &narrow, sizeof f);
    return static_cast<double>(f);
  }
  if (t == DataType::Real64) {
    double d;
    std::memcpy(&d, &raw, sizeof d);
    return d;
  }
  // Devices that send another non-zero byte for true are read as true.
  if (t == DataType::Boolean)
    return std::uint64_t{raw != 0 ? 1u : 0u};
  if (is_unsigned_integer(t))
    return raw;
  // Sign-extend from the type's width.
  if (bits < 64 && (raw >> (bits - 1)) != 0) {
    return static_cast<std::int64_t>(raw | (~std::uint64_t{0} << bits));
  }
  return static_cast<std::int64_t>(raw);
}

double to_double(const Value& v) {
  if (std::holds_alternative<std::string>(v))
    throw ValueError("A text value is not a number");
  return real_of(v, DataType::Real64);
}

std::int64_t to_int64(const Value& v) {
  if (std::holds_alternative<std::string>(v))
    throw ValueError("A text value is not a number");
  const Whole w = whole_of(v, DataType::Integer64);
  const std::uint64_t half = std::uint64_t{1} << 63;
  if (w.negative ? w.magnitude > half : w.magnitude >= half) {
    throw ValueError("Value " + whole_text(w) + " is out of range for a 64-bit integer");
  }
  return w.negative ? static_cast<std::int64_t>(~w.magnitude + 1u)
                    : static_cast<std::int64_t>(w.magnitude);
}

}  // namespace vantle::canopen
