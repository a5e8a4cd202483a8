#include "runner/format.hpp"

#include "util/real_text.hpp"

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
  return vantle::format_real(x);
}

std::string number_text(const Number& n) {
  if (const auto* i = std::get_if<mpz_class>(&n))
    return decimal_text(*i);
  return real_text(std::get<double>(n));
}

}  // namespace canopen_runner
