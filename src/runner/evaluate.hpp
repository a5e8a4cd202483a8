// Evaluation of a parsed expression tree.
#pragma once

#include "runner/expression.hpp"
#include "runner/number.hpp"

namespace canopen_runner {

/// The number that `node` yields. Literals yield their value; binary and
/// unary nodes apply one of the eighteen operators of the language (sum,
/// difference, product, real quotient, power, negation, exclusive or, and,
/// or, complement, both shifts, the six comparisons); a comparison chain
/// yields 1 or 0 for its first comparison alone and never evaluates the rest.
/// Throws DataError for anything else: quoted text, constructs and operators
/// outside the language, and every failure of the arithmetic.
Number math_eval(const Node& node);

}  // namespace canopen_runner
