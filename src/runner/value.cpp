/*
 * Turns script fields into values. parse_data() replaces the node id as text, then keeps the
 * result as text or, for integer types and REAL32, evaluates and encodes it, returning the payload
 * together with the number. parse_int() stands apart: it reads one signed literal without the
 * expression evaluator. Both report bad input as an empty optional.
 */
#include "runner/value.hpp"

#include <string>

#include "runner/data_error.hpp"
#include "runner/encode.hpp"
#include "runner/evaluate.hpp"
#include "runner/expression.hpp"
#include "runner/output.hpp"
#include "runner/text.hpp"

namespace canopen_runner {
namespace {

bool is_digit_of(char c, int base) {
  if (base == 16) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }
  return c >= '0' && c < static_cast<char>('0' + base);
}

// Substitutes before any parsing, so with node id 5 "$ID+1" becomes "5+1" and "1$ID" becomes "15".
// parse_data() has already turned away id -1 if "$ID" occurs.
std::string replace_id(std::string_view data, int node_id) {
  static constexpr std::string_view kId = "$ID";
  const std::string id = std::to_string(node_id);
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = data.find(kId, pos);
    if (hit == std::string_view::npos)
      break;
    out.append(data.substr(pos, hit - pos));
    out += id;
    pos = hit + kId.size();
  }
  out.append(data.substr(pos));
  return out;
}

// The value of a numeric field. A quoted text on its own is a number only for
// REAL32, and only when it spells a real.
Number evaluate(DATATYPE::Value type, const std::string& text) {
  const NodePtr tree = parse_expression(text);
  if (type == DATATYPE::REAL32 && tree->kind == Node::Kind::Constant) {
    if (const auto* quoted = std::get_if<Text>(&tree->value)) {
      const auto real = quoted->escaped ? std::nullopt : real_from_text(quoted->content);
      if (!real) {
        throw DataError(DataError::Kind::NotInteger, "quoted text does not spell a real number");
      }
      return *real;
    }
  }
  return math_eval(*tree);
}

}  // namespace

std::vector<std::uint8_t> ParsedData::bytes() const {
  if (const auto* b = std::get_if<std::vector<std::uint8_t>>(&payload))
    return *b;
  const auto& text = std::get<std::string>(payload);
  return {text.begin(), text.end()};
}

std::optional<mpz_class> parse_int(std::string_view text) {
  std::string_view s = trim(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    // Only one sign is taken; a second sign, or a blank after the first, fails in the digit loop.
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() >= 2 && s[0] == '0') {
    switch (s[1]) {
      case 'x':
      case 'X':
        base = 16;
        break;
      case 'o':
      case 'O':
        base = 8;
        break;
      case 'b':
      case 'B':
        base = 2;
        break;
      default:
        break;
    }
  }
  if (base != 10)
    s.remove_prefix(2);

  // Digits with single underscores between them; after a prefix one
  // underscore may also come first.
  std::string digits;
  // True while an underscore may come next: "0x_1F" gives 31, but "_1" and "1__2" give nothing.
  bool after_digit = base != 10;  // a prefix admits one underscore
  bool last_underscore = false;
  for (const char c : s) {
    if (c == '_') {
      if (!after_digit)
        return std::nullopt;
      after_digit = false;
      last_underscore = true;
    } else if (is_digit_of(c, base)) {
      digits += c;
      after_digit = true;
      last_underscore = false;
    } else {
      return std::nullopt;
    }
  }
  if (digits.empty() || last_underscore)
    return std::nullopt;
  // Decimal "00" is accepted as 0 and "007" is refused; after a prefix, leading zeros are allowed.
  if (base == 10 && digits[0] == '0' && digits.find_first_not_of('0') != std::string::npos) {
    return std::nullopt;
  }
  // The loop let through only digits of this base, so the constructor cannot throw over a
  // malformed string.
  mpz_class value(digits, base);
  if (negative)
    value = -value;
  return value;
}

std::optional<ParsedData> parse_data(std::string_view datatype, std::string_view data,
                                     int node_id) {
  if (data.find("$ID") != std::string_view::npos && node_id == -1) {
    print_line("Failed on $ID");
    return std::nullopt;
  }
  std::string text = replace_id(data, node_id);
  const auto type = DATATYPE::from_word(datatype);
  // An unknown datatype word also ends up here as text, so a caller that must reject it checks the
  // word first, as check_line() does.
  if (!type || !(DATATYPE::is_integer(*type) || *type == DATATYPE::REAL32)) {
    return ParsedData{std::move(text), std::nullopt};
  }
  try {
    Number value = evaluate(*type, text);
    // Encoding has to come before the return, which moves the number away.
    auto payload = encode(*type, value);
    return ParsedData{std::move(payload), std::move(value)};
  } catch (const DataError& e) {
    diagnostic(e.what());
    print_line("Failed on Exception");
    return std::nullopt;
  }
}

}  // namespace canopen_runner
