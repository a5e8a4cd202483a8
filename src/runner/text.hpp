// Text handling shared by the script reader and the value parser: repairing
// bytes that are not UTF-8, and whitespace as the script format means it.
#pragma once

#include <string>
#include <string_view>

namespace canopen_runner {

/// Returns `bytes` as valid UTF-8: every ill-formed sequence (a stray
/// continuation byte, a truncated or overlong sequence, a surrogate, a code
/// point beyond U+10FFFF) becomes one U+FFFD per maximal ill-formed subpart.
/// ASCII bytes are never absorbed into a replacement, so commas, quotes and
/// line ends keep their places.
std::string repair_utf8(std::string_view bytes);

/// True for the code points that count as whitespace when a field is trimmed:
/// ASCII tab, line feed, vertical tab, form feed, carriage return, the
/// separators U+001C to U+001F, blank, and the Unicode spaces and line and
/// paragraph separators (U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028,
/// U+2029, U+202F, U+205F, U+3000).
bool is_whitespace(char32_t c);

/// `text` without whitespace at either end. Bytes that are not UTF-8 count as
/// non-whitespace.
std::string_view trim(std::string_view text);

/// True when `text` is empty or holds whitespace only.
bool is_blank(std::string_view text);

}  // namespace canopen_runner
