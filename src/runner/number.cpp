#include "runner/number.hpp"

#include <locale.h>

#include <cmath>
#include <cstdlib>

namespace canopen_runner {

std::size_t bit_length(const mpz_class& n) {
  return sgn(n) == 0 ? 0 : mpz_sizeinbase(n.get_mpz_t(), 2);
}

std::optional<double> ratio_to_double(const mpz_class& num, const mpz_class& den) {
  const bool negative = (sgn(num) < 0) != (sgn(den) < 0);
  if (sgn(num) == 0)
    return negative ? -0.0 : 0.0;

  // Scale so that the integer quotient has 55 or 56 bits: two more than a
  // double keeps, the remainder standing in for every bit below them.
  mpz_class a = abs(num);
  mpz_class b = abs(den);
  const long shift = 55 - (static_cast<long>(bit_length(a)) - static_cast<long>(bit_length(b)));
  if (shift > 0) {
    a <<= static_cast<mp_bitcnt_t>(shift);
  } else if (shift < 0) {
    b <<= static_cast<mp_bitcnt_t>(-shift);
  }
  mpz_class q, r;
  mpz_tdiv_qr(q.get_mpz_t(), r.get_mpz_t(), a.get_mpz_t(), b.get_mpz_t());

  // The quotient is (q + r/b) * 2^-shift. Keep 53 significant bits, or fewer
  // where the result is subnormal (its last bit weighs 2^-1074).
  const long lsb_weight = -shift;
  long drop = static_cast<long>(bit_length(q)) - 53;
  if (lsb_weight + drop < -1074)
    drop = -1074 - lsb_weight;

  mpz_class kept;
  mpz_fdiv_q_2exp(kept.get_mpz_t(), q.get_mpz_t(), static_cast<mp_bitcnt_t>(drop));
  const bool half = mpz_tstbit(q.get_mpz_t(), static_cast<mp_bitcnt_t>(drop - 1)) != 0;
  const bool below_half =
      mpz_scan1(q.get_mpz_t(), 0) < static_cast<mp_bitcnt_t>(drop - 1) || sgn(r) != 0;
  if (half && (below_half || mpz_odd_p(kept.get_mpz_t())))
    ++kept;

  const double magnitude = std::ldexp(kept.get_d(), static_cast<int>(lsb_weight + drop));
  if (std::isinf(magnitude))
    return std::nullopt;
  return negative ? -magnitude : magnitude;
}

std::optional<double> to_double(const mpz_class& n) {
  return ratio_to_double(n, 1);
}

double real_from_decimal(const std::string& text) {
  // strtod rounds correctly and saturates to infinity; std::from_chars would
  // leave out-of-range values (subnormals included) unconverted.
#if defined(_WIN32)
  static const _locale_t c_locale = _create_locale(LC_ALL, "C");
  return _strtod_l(text.c_str(), nullptr, c_locale);
#else
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  return strtod_l(text.c_str(), nullptr, c_locale);
#endif
}

}  // namespace canopen_runner
