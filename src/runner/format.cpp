#include "runner/format.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace canopen_runner {

std::string decimal_text(const mpz_class& n) {
  return n.get_str(10);
}

std::string hex_text(const mpz_class& n) {
  if (sgn(n) < 0)
    return "-0x" + mpz_class(-n).get_str(16);
  return "0x" + n.get_str(16);
}

std::string real_text(double x) {
  if (std::isnan(x))
    return "nan";
  if (std::isinf(x))
    return x < 0 ? "-inf" : "inf";

  // Shortest round-trip digits, read back out of the scientific form.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e_pos = sci.find('e');
  std::string_view mantissa = sci.substr(0, e_pos);
  int exponent = 0;
  const std::string_view exp_text = sci.substr(e_pos + 1);
  std::from_chars(exp_text.data() + (exp_text[0] == '+' ? 1 : 0), exp_text.data() + exp_text.size(),
                  exponent);

  std::string out;
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (const char c : mantissa) {
    if (c != '.')
      digits += c;
  }

  // The point sits after digit number `point` (counting from 1).
  const int point = exponent + 1;
  if (point > -4 && point <= 16) {
    if (point <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-point), '0');
      out += digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
      out += digits;
      out.append(static_cast<std::size_t>(point) - digits.size(), '0');
      out += ".0";
    } else {
      out += digits.substr(0, static_cast<std::size_t>(point));
      out += '.';
      out += digits.substr(static_cast<std::size_t>(point));
    }
    return out;
  }
  out += digits.substr(0, 1);
  out += '.';
  out += digits.size() > 1 ? digits.substr(1) : "0";
  out += exponent < 0 ? "e-" : "e+";
  const std::string magnitude = std::to_string(std::abs(exponent));
  if (magnitude.size() < 2)
    out += '0';
  out += magnitude;
  return out;
}

std::string number_text(const Number& n) {
  if (const auto* i = std::get_if<mpz_class>(&n))
    return decimal_text(*i);
  return real_text(std::get<double>(n));
}

}  // namespace canopen_runner
