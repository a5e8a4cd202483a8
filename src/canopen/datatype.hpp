// CiA 301 basic data types and their little-endian encoding.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantle::canopen {

enum class DataType : std::uint16_t {
  Boolean = 0x0001,
  Integer8 = 0x0002,
  Integer16 = 0x0003,
  Integer32 = 0x0004,
  Unsigned8 = 0x0005,
  Unsigned16 = 0x0006,
  Unsigned32 = 0x0007,
  Real32 = 0x0008,
  VisibleString = 0x0009,
  OctetString = 0x000A,
  UnicodeString = 0x000B,
  Domain = 0x000F,
  Integer24 = 0x0010,
  Real64 = 0x0011,
  Integer40 = 0x0012,
  Integer48 = 0x0013,
  Integer56 = 0x0014,
  Integer64 = 0x0015,
  Unsigned24 = 0x0016,
  Unsigned40 = 0x0018,
  Unsigned48 = 0x0019,
  Unsigned56 = 0x001A,
  Unsigned64 = 0x001B,
};

/// True for the codes listed above.
bool is_known(std::uint16_t code);
bool is_signed_integer(DataType t);
bool is_unsigned_integer(DataType t);  // Boolean counts as unsigned
bool is_integer(DataType t);
bool is_real(DataType t);
/// Strings and domains: variable length, carried as raw bytes.
bool is_bytes(DataType t);
/// Size in bits of a fixed-size type; 0 for strings and domains.
unsigned size_bits(DataType t);
/// The CiA 301 name, e.g. "UNSIGNED16".
std::string_view type_name(DataType t);

/// A value of an object: signed or unsigned integer, real, or raw bytes (the
/// text of strings and the content of domains).
using Value = std::variant<std::int64_t, std::uint64_t, double, std::string>;

/// Encodes `v` for type `t`. Integers must fit the type's range; a real given
/// for an integer type is rounded to the nearest whole number, ties to even,
/// and must then fit. Throws ValueError.
std::vector<std::uint8_t> encode(DataType t, const Value& v);

/// Decodes bytes of type `t`. Fixed-size types need exactly their size.
/// Throws ValueError.
Value decode(DataType t, std::span<const std::uint8_t> bytes);

/// Numeric view of a value; throws ValueError for bytes.
double to_double(const Value& v);
/// Whole-number view; reals are rounded to nearest, ties to even; throws
/// ValueError for bytes or a real outside the int64 range.
std::int64_t to_int64(const Value& v);

}  // namespace vantle::canopen
