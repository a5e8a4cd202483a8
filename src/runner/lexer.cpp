#include "runner/lexer.hpp"

#include <algorithm>
#include <cstdlib>

#include "runner/data_error.hpp"
#include "runner/expression.hpp"

namespace canopen_runner {
namespace {

bool is_digit(int c) {
  return c >= '0' && c <= '9';
}
bool is_letter(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_hex_digit(int c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// A character that could continue an identifier; any non-ASCII byte counts.
bool is_identifier_char(int c) {
  return is_letter(c) || is_digit(c) || c >= 0x80;
}

std::string printable(std::string_view s, std::size_t pos) {
  const int c = static_cast<unsigned char>(s[pos]);
  if (c >= 0x21 && c <= 0x7E)
    return std::string("'") + static_cast<char>(c) + "'";
  static const char* const hex = "0123456789abcdef";
  return std::string("byte 0x") + hex[c >> 4] + hex[c & 15];
}

class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  std::vector<Token> run() {
    std::vector<Token> tokens;
    while (true) {
      skip_blanks_and_comments();
      if (i_ >= s_.size())
        break;
      tokens.push_back(next());
    }
    Token end;
    end.position = s_.size();
    tokens.push_back(std::move(end));
    return tokens;
  }

 private:
  int at(std::size_t k) const { return k < s_.size() ? static_cast<unsigned char>(s_[k]) : -1; }

  [[noreturn]] void fail(const std::string& what, std::size_t pos) const {
    throw DataError(DataError::Kind::Syntax,
                    "invalid syntax: " + what + " at position " + std::to_string(pos), pos);
  }

  void skip_blanks_and_comments() {
    while (i_ < s_.size()) {
      const int c = at(i_);
      if (c == ' ' || c == '\t') {
        ++i_;
      } else if (c == '#') {
        while (i_ < s_.size() && at(i_) != '\n' && at(i_) != '\r')
          ++i_;
      } else if (c == '\n' || c == '\r') {
        if (depth_ == 0)
          fail("line break outside parentheses", i_);
        ++i_;
      } else {
        break;
      }
    }
  }

  Token next() {
    const int c = at(i_);
    if (is_digit(c) || (c == '.' && is_digit(at(i_ + 1))))
      return number();
    if (is_letter(c))
      return name();
    if (c == '\'' || c == '"')
      return text();
    return punctuation();
  }

  Token name() {
    Token t;
    t.kind = Token::Kind::Name;
    t.position = i_;
    const std::size_t start = i_;
    while (is_letter(at(i_)) || is_digit(at(i_)))
      ++i_;
    if (at(i_) >= 0x80)
      fail("non-ASCII character in name", i_);
    t.text = std::string(s_.substr(start, i_ - start));
    return t;
  }

  Token text() {
    Token t;
    t.kind = Token::Kind::Text;
    t.position = i_;
    const int quote = at(i_++);
    while (true) {
      const int c = at(i_);
      if (c < 0 || c == '\n' || c == '\r')
        fail("unterminated quoted text", t.position);
      ++i_;
      if (c == quote)
        break;
      if (c == '\\') {
        t.escaped = true;
        if (i_ >= s_.size())
          fail("unterminated quoted text", t.position);
        t.text += static_cast<char>(c);
        t.text += s_[i_++];
        continue;
      }
      t.text += static_cast<char>(c);
    }
    return t;
  }

  Token punctuation() {
    static constexpr std::string_view kLong[] = {
        "**", "//", "<<", ">>", "<=", ">=", "==", "!=", "..."};
    static constexpr std::string_view kShort = "+-*/%@&|^~<>()[]{},.:;=";
    Token t;
    t.kind = Token::Kind::Operator;
    t.position = i_;
    const std::string_view rest = s_.substr(i_);
    for (const std::string_view op : kLong) {
      if (rest.substr(0, op.size()) == op) {
        t.text = std::string(op);
        i_ += op.size();
        return t;
      }
    }
    const int c = at(i_);
    if (c < 0x80 && kShort.find(static_cast<char>(c)) != std::string_view::npos) {
      if (c == '(' || c == '[' || c == '{') {
        // Deeper brackets would fail in the parser anyway; stop reading now.
        if (++depth_ > static_cast<int>(kMaxNesting)) {
          throw DataError(DataError::Kind::TooLarge, "expression nested too deeply", i_);
        }
      }
      if (c == ')' || c == ']' || c == '}') {
        if (depth_ == 0)
          fail("unmatched " + printable(s_, i_), i_);
        --depth_;
      }
      t.text = std::string(1, static_cast<char>(c));
      ++i_;
      return t;
    }
    fail("unexpected " + printable(s_, i_), i_);
  }

  // Digits of a decimal literal from a digit at i_: single underscores may
  // stand between digits.
  void decimal_tail() {
    while (true) {
      while (is_digit(at(i_)))
        ++i_;
      if (at(i_) != '_')
        return;
      ++i_;
      if (!is_digit(at(i_)))
        fail("invalid decimal literal", i_);
    }
  }

  // A number may be followed directly by a keyword that can follow it in a
  // valid expression, never by any other name or digit.
  void check_end_of_number(const char* kind) {
    const int c = at(i_);
    const std::string_view rest = s_.substr(std::min(i_ + 1, s_.size()));
    const auto next_is = [&](std::string_view w) { return rest.substr(0, w.size()) == w; };
    bool keyword = false;
    switch (c) {
      case 'a':
        keyword = next_is("nd");
        break;
      case 'e':
        keyword = next_is("lse");
        break;
      case 'f':
        keyword = next_is("or");
        break;
      case 'i':
        keyword = next_is("f") || next_is("n") || next_is("s");
        break;
      case 'o':
        keyword = next_is("r");
        break;
      case 'n':
        keyword = next_is("ot");
        break;
      default:
        break;
    }
    if (!keyword && is_identifier_char(c))
      fail(std::string("invalid ") + kind + " literal", i_);
  }

  static std::string without_underscores(std::string_view s) {
    std::string out;
    for (const char c : s) {
      if (c != '_')
        out += c;
    }
    return out;
  }

  Token integer(std::size_t start, std::string digits, int base) {
    // Leading zeros say nothing about the size; the rest bounds it from below.
    const std::size_t first = digits.find_first_not_of('0');
    const std::size_t significant = first == std::string::npos ? 0 : digits.size() - first;
    if (significant > kMaxIntegerBits) {
      throw DataError(DataError::Kind::TooLarge, "integer literal too large", start);
    }
    Token t;
    t.kind = Token::Kind::Integer;
    t.position = start;
    mpz_class value;
    value.set_str(digits.empty() ? std::string("0") : digits, base);
    if (bit_length(value) > kMaxIntegerBits) {
      throw DataError(DataError::Kind::TooLarge, "integer literal too large", start);
    }
    t.number = value;
    return t;
  }

  Token prefixed(std::size_t start, int base) {
    const char* kind = base == 16 ? "hexadecimal" : base == 8 ? "octal" : "binary";
    const auto is_base_digit = [base](int c) {
      if (base == 16)
        return is_hex_digit(c);
      return c >= '0' && c < '0' + base;
    };
    i_ += 2;
    while (true) {
      if (at(i_) == '_')
        ++i_;
      if (!is_base_digit(at(i_))) {
        if (is_digit(at(i_))) {
          fail(std::string("invalid digit ") + printable(s_, i_) + " in " + kind + " literal", i_);
        }
        fail(std::string("invalid ") + kind + " literal", i_);
      }
      while (is_base_digit(at(i_)))
        ++i_;
      if (at(i_) != '_')
        break;
    }
    if (base != 16 && is_digit(at(i_))) {
      fail(std::string("invalid digit ") + printable(s_, i_) + " in " + kind + " literal", i_);
    }
    check_end_of_number(kind);
    return integer(start, without_underscores(s_.substr(start + 2, i_ - start - 2)), base);
  }

  Token number() {
    const std::size_t start = i_;
    const int second = at(i_ + 1);
    if (at(i_) == '0' && (second == 'x' || second == 'X'))
      return prefixed(start, 16);
    if (at(i_) == '0' && (second == 'o' || second == 'O'))
      return prefixed(start, 8);
    if (at(i_) == '0' && (second == 'b' || second == 'B'))
      return prefixed(start, 2);

    bool real = false;
    bool nonzero_after_zero = false;
    if (at(i_) == '0') {
      // Zeros (with underscores) may only be followed by other digits when
      // the literal turns out to be a real: 010 is invalid, 010.5 is not.
      ++i_;
      while (true) {
        if (at(i_) == '_') {
          ++i_;
          if (!is_digit(at(i_)))
            fail("invalid decimal literal", i_);
        }
        if (at(i_) != '0')
          break;
        ++i_;
      }
      if (is_digit(at(i_))) {
        nonzero_after_zero = true;
        decimal_tail();
      }
    } else if (is_digit(at(i_))) {
      decimal_tail();
    }

    std::size_t end = i_;
    if (at(i_) == '.') {
      real = true;
      ++i_;
      if (is_digit(at(i_)))
        decimal_tail();
      end = i_;
    }
    if (at(i_) == 'e' || at(i_) == 'E') {
      const std::size_t e_pos = i_;
      ++i_;
      if (at(i_) == '+' || at(i_) == '-') {
        ++i_;
        if (!is_digit(at(i_)))
          fail("invalid decimal literal", i_);
        decimal_tail();
        real = true;
      } else if (is_digit(at(i_))) {
        decimal_tail();
        real = true;
      } else {
        // "1else": the number ends before the keyword.
        i_ = e_pos;
      }
      end = i_;
    }
    if (at(i_) == 'j' || at(i_) == 'J') {
      ++i_;
      check_end_of_number("imaginary");
      Token t;
      t.kind = Token::Kind::Imaginary;
      t.position = start;
      return t;
    }
    if (!real && nonzero_after_zero) {
      fail("leading zeros in decimal integer literal", start);
    }
    check_end_of_number("decimal");
    const std::string digits = without_underscores(s_.substr(start, end - start));
    if (!real)
      return integer(start, digits, 10);
    Token t;
    t.kind = Token::Kind::Real;
    t.position = start;
    t.number = real_from_decimal(digits);
    return t;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  int depth_ = 0;  // open brackets
};

}  // namespace

std::vector<Token> tokenize(std::string_view field) {
  return Lexer(field).run();
}

}  // namespace canopen_runner
