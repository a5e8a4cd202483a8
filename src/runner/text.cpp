#include "runner/text.hpp"

#include <cstddef>
#include <cstdint>

namespace canopen_runner {
namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

struct Decoded {
  char32_t code_point;  ///< kInvalid for an ill-formed subpart
  std::size_t length;   ///< bytes taken, at least 1
};

// Decodes the sequence at `pos` following the well-formed byte sequences of
// the Unicode standard (Table 3-7). An ill-formed sequence yields kInvalid
// with the length of its maximal subpart.
Decoded decode_at(std::string_view s, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t b0 = byte(pos);
  if (b0 < 0x80)
    return {b0, 1};
  std::size_t need = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  char32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0)
      lo = 0xA0;  // no overlong forms
    if (b0 == 0xED)
      hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0)
      lo = 0x90;  // no overlong forms
    if (b0 == 0xF4)
      hi = 0x8F;  // nothing beyond U+10FFFF
  } else {
    return {kInvalid, 1};
  }
  std::size_t taken = 1;
  for (std::size_t k = 0; k < need; ++k) {
    const std::size_t i = pos + taken;
    if (i >= s.size())
      return {kInvalid, taken};
    const std::uint8_t b = byte(i);
    const std::uint8_t min = k == 0 ? lo : 0x80;
    const std::uint8_t max = k == 0 ? hi : 0xBF;
    if (b < min || b > max)
      return {kInvalid, taken};
    cp = (cp << 6) | (b & 0x3F);
    ++taken;
  }
  return {cp, taken};
}

}  // namespace

std::string repair_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const Decoded d = decode_at(bytes, pos);
    if (d.code_point == kInvalid) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(pos, d.length));
    }
    pos += d.length;
  }
  return out;
}

bool is_whitespace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x1F:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Decoded d = decode_at(text, begin);
    if (d.code_point == kInvalid || !is_whitespace(d.code_point))
      break;
    begin += d.length;
  }
  // Walk forward remembering where the last non-whitespace character ends:
  // decoding backwards would need its own handling of ill-formed bytes.
  std::size_t end = begin;
  std::size_t pos = begin;
  while (pos < text.size()) {
    const Decoded d = decode_at(text, pos);
    pos += d.length;
    if (d.code_point == kInvalid || !is_whitespace(d.code_point))
      end = pos;
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) {
  return trim(text).empty();
}

}  // namespace canopen_runner
