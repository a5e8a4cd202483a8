/*
 * Computes the value of a parsed expression by walking its tree recursively. math_eval evaluates
 * the operands of a node and passes them to the arithmetic functions, which do the number work and
 * raise their own errors. What the language does not support ends in a DataError carrying the
 * node's position, so a caller gets either a complete value or an exception.
 */
#include "runner/evaluate.hpp"

#include <string>

#include "runner/arithmetic.hpp"
#include "runner/data_error.hpp"

namespace canopen_runner {
namespace {

using Binary = Number (*)(const Number&, const Number&);

Binary binary_operator(Op op) {
  switch (op) {
    case Op::Add:
      return add;
    case Op::Sub:
      return subtract;
    case Op::Mult:
      return multiply;
    case Op::Div:
      return divide;
    case Op::Pow:
      return power;
    case Op::BitXor:
      return bit_xor;
    case Op::BitAnd:
      return bit_and;
    case Op::BitOr:
      return bit_or;
    case Op::LShift:
      return shift_left;
    case Op::RShift:
      return shift_right;
    // A null result tells math_eval that the operator is unsupported.
    default:
      return nullptr;
  }
}

[[noreturn]] void unsupported(const std::string& what, std::size_t position) {
  throw DataError(DataError::Kind::Unsupported,
                  what + " is not supported (position " + std::to_string(position) + ")", position);
}

bool holds(Op op, int order) {
  switch (op) {
    case Op::Eq:
      return order == 0;
    case Op::NotEq:
      return order != 0;
    case Op::Lt:
      return order < 0;
    case Op::Gt:
      return order > 0;
    case Op::LtE:
      return order <= 0;
    case Op::GtE:
      return order >= 0;
    default:
      return false;
  }
}

bool is_comparison(Op op) {
  return op == Op::Eq || op == Op::NotEq || op == Op::Lt || op == Op::Gt || op == Op::LtE ||
         op == Op::GtE;
}

}  // namespace

Number math_eval(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Constant:
      if (const auto* n = std::get_if<Number>(&node.value))
        return *n;
      throw DataError(
          DataError::Kind::NotInteger,
          "quoted text is not a number (position " + std::to_string(node.position) + ")",
          node.position);
    case Node::Kind::BinOp: {
      // The operator is looked up before the operands are evaluated, so an unsupported operator is
      // reported ahead of any error inside them.
      const Binary apply = binary_operator(node.op);
      if (!apply)
        unsupported(std::string("operator ") + std::string(op_text(node.op)), node.position);
      return apply(math_eval(*node.left), math_eval(*node.right));
    }
    case Node::Kind::UnaryOp:
      if (node.op == Op::USub)
        return negate(math_eval(*node.left));
      if (node.op == Op::Invert)
        return invert(math_eval(*node.left));
      // unsupported never returns, which is what keeps control from falling into the Compare case.
      unsupported(std::string("operator ") + std::string(op_text(node.op)), node.position);
    case Node::Kind::Compare: {
      const auto& [op, right] = node.chain.front();
      if (!is_comparison(op)) {
        unsupported(std::string("operator ") + std::string(op_text(op)), node.position);
      }
      // The order is -1, 0 or 1, which holds() tests against the operator: 2 <= 3 gives -1, and -1
      // <= 0 is true.
      const auto order = compare(math_eval(*node.left), math_eval(*right));
      // NaN compares unequal to everything and is neither below nor above.
      const bool result = order ? holds(op, *order) : op == Op::NotEq;
      // A comparison yields the integer 1 or 0, so its result can be an operand of further
      // arithmetic.
      return mpz_class(result ? 1 : 0);
    }
    case Node::Kind::Other:
      unsupported(node.description, node.position);
  }
  unsupported("expression", node.position);
}

}  // namespace canopen_runner
