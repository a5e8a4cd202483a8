// How the runner writes numbers in its lines.
#pragma once

#include <string>

#include "runner/number.hpp"

namespace canopen_runner {

/// Plain decimal, with a minus sign when negative.
std::string decimal_text(const mpz_class& n);

/// "0x" and lower-case digits without leading zeros, with a minus sign in
/// front for a negative number: 6 gives "0x6", -16 gives "-0x10", 0 "0x0".
std::string hex_text(const mpz_class& n);

/// The program's real-number text (vantle::format_real): 0.5, 1.0, 1.234,
/// 1e-05 as "1.0e-05", 1e16 as "1.0e+16".
std::string real_text(double x);

/// decimal_text for an integer, real_text for a real.
std::string number_text(const Number& n);

}  // namespace canopen_runner
