// The expression tree of a numeric data field, and the parser that builds it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "runner/number.hpp"

namespace canopen_runner {

/// Operators as the parser recognises them. The first eighteen are the
/// language's own; the rest are parsed so that a comparison chain can carry
/// them in its ignored tail, and fail when evaluated.
enum class Op {
  Add,
  Sub,
  Mult,
  Div,
  Pow,
  USub,
  BitXor,
  BitAnd,
  BitOr,
  Invert,
  LShift,
  RShift,
  Eq,
  NotEq,
  Lt,
  Gt,
  LtE,
  GtE,
  // Outside the language:
  UAdd,
  FloorDiv,
  Mod,
  MatMult,
  In,
  NotIn,
  Is,
  IsNot,
};

/// The operator's spelling, e.g. "**" or "not in".
std::string_view op_text(Op op);

struct Node;
using NodePtr = std::unique_ptr<const Node>;

/// A quoted text literal.
struct Text {
  std::string content;   ///< what stands between the quotes
  bool escaped = false;  ///< holds a backslash escape, which is not interpreted
};

struct Node {
  enum class Kind {
    Constant,  ///< `value`: a Number or a Text
    BinOp,     ///< `op` applied to `left` and `right`
    UnaryOp,   ///< `op` applied to `left`
    Compare,   ///< `left` compared along `chain`
    Other,     ///< a construct outside the language, named by `description`
  };
  Kind kind = Kind::Other;
  Op op = Op::Add;
  std::variant<Number, Text> value;
  NodePtr left;
  NodePtr right;
  std::vector<std::pair<Op, NodePtr>> chain;
  std::string description;
  std::size_t position = 0;  ///< byte offset in the field
  std::size_t depth = 1;     ///< levels of this subtree, itself included
};

/// Deepest tree a field may produce, and deepest nesting of brackets, unary
/// operators and exponents; both keep parsing and evaluation off the limits
/// of the stack.
inline constexpr std::size_t kMaxTreeDepth = 1000;
inline constexpr std::size_t kMaxNesting = 200;

/// Parses a data field (after "$ID" substitution) as exactly one expression.
/// Besides the language, the parser accepts a few neighbouring constructs
/// (names, calls, subscripts, attributes, lists, tuples, sets, not/and/or,
/// conditional expressions, None, ..., imaginary literals, unary plus, //, %,
/// @, in, is) as Other nodes or operators that evaluation rejects, so that
/// they stay harmless in the ignored tail of a comparison chain. Anything
/// else is a syntax error. Throws DataError.
NodePtr parse_expression(std::string_view field);

}  // namespace canopen_runner
