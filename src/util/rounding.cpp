#include "util/rounding.hpp"

#include <cmath>

namespace vantle {

double round_half_even(double x) {
  if (!std::isfinite(x))
    return x;
  const double lower = std::floor(x);
  const double diff = x - lower;  // exact for every finite double
  if (diff < 0.5)
    return lower;
  if (diff > 0.5)
    return lower + 1.0;
  return std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1.0;
}

}  // namespace vantle
