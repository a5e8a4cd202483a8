// Real numbers as the program writes them in log lines and labels.
#pragma once

#include <string>

namespace vantle {

/// The shortest decimal text that reads back as exactly `v`, always with a
/// decimal point: "24.0", "0.5", "1.234". Values from 1e-4 up to below 1e16
/// have no exponent; the others have one of at least two digits, as in
/// "1.0e+16", "1.5e-05", "5.0e-324". "inf", "-inf" and "nan" for the
/// non-finite values. The one real-number text of the program: logs, labels,
/// messages and the script runner's lines.
std::string format_real(double v);

/// `v` rounded to `decimals` places, to nearest with ties to even, judged on
/// the exact binary value of `v` (so 0.15, stored as 0.1499..., gives 0.1).
double round_to_decimals(double v, int decimals);

/// Nearest whole number, ties to even, as text; never "-0".
std::string format_rounded(double v);

}  // namespace vantle
