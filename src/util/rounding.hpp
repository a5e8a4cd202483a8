// Rounding of reals to whole numbers, the one rule the program uses.
#pragma once

namespace vantle {

/// Nearest whole number, ties to the even neighbour (2.5 gives 2.0, -0.5
/// gives -0.0), whatever the floating-point environment's rounding mode.
/// Infinities and NaN come back as they are.
double round_half_even(double x);

}  // namespace vantle
