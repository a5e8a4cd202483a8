// Splits a numeric data field into the tokens of the expression language.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "runner/number.hpp"

namespace canopen_runner {

struct Token {
  enum class Kind {
    Integer,    ///< `number` holds the exact value
    Real,       ///< `number` holds the double
    Imaginary,  ///< a literal with a j suffix; outside the language
    Text,       ///< a quoted text; `text` holds what stands between the quotes
    Name,       ///< an identifier or keyword, in `text`
    Operator,   ///< punctuation, in `text`
    End,
  };
  Kind kind = Kind::End;
  std::string text;
  Number number;
  bool escaped = false;      ///< a Text token with a backslash in it
  std::size_t position = 0;  ///< byte offset in the field
};

/// The tokens of `field`, ending with an End token. Blanks and tabs separate
/// tokens; a number sign starts a comment that runs to the end of its line; a
/// line break (LF, CR or CR LF) is allowed only inside brackets.
///
/// Number literals follow the language: decimal (no leading zeros unless all
/// digits are zero), 0x/0o/0b prefixes, reals with a point and/or exponent,
/// single underscores between digits. A literal may be followed directly by
/// one of the keywords that can follow a number (and, else, for, if, in, is,
/// not, or), never by another letter or digit. Integer literals beyond
/// kMaxIntegerBits are rejected. Quoted texts use ' or " and may not span a
/// line break; string prefixes (b'', r'', f'') are not recognised.
///
/// Throws DataError (Syntax, or TooLarge for an oversized literal).
std::vector<Token> tokenize(std::string_view field);

}  // namespace canopen_runner
