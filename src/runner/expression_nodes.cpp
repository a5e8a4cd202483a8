#include "runner/expression_nodes.hpp"

#include <algorithm>
#include <utility>

#include "runner/data_error.hpp"

namespace canopen_runner {

std::string_view op_text(Op op) {
  switch (op) {
    case Op::Add:
      return "+";
    case Op::Sub:
      return "-";
    case Op::Mult:
      return "*";
    case Op::Div:
      return "/";
    case Op::Pow:
      return "**";
    case Op::USub:
      return "unary -";
    case Op::BitXor:
      return "^";
    case Op::BitAnd:
      return "&";
    case Op::BitOr:
      return "|";
    case Op::Invert:
      return "~";
    case Op::LShift:
      return "<<";
    case Op::RShift:
      return ">>";
    case Op::Eq:
      return "==";
    case Op::NotEq:
      return "!=";
    case Op::Lt:
      return "<";
    case Op::Gt:
      return ">";
    case Op::LtE:
      return "<=";
    case Op::GtE:
      return ">=";
    case Op::UAdd:
      return "unary +";
    case Op::FloorDiv:
      return "//";
    case Op::Mod:
      return "%";
    case Op::MatMult:
      return "@";
    case Op::In:
      return "in";
    case Op::NotIn:
      return "not in";
    case Op::Is:
      return "is";
    case Op::IsNot:
      return "is not";
  }
  return "?";
}

namespace nodes {

namespace {

// Levels of a subtree; 0 for none.
std::size_t depth_of(const NodePtr& n) {
  return n ? n->depth : 0;
}

}  // namespace

NodePtr finish(std::unique_ptr<Node> n) {
  if (n->depth > kMaxTreeDepth) {
    throw DataError(DataError::Kind::TooLarge, "expression nested too deeply", n->position);
  }
  return n;
}

NodePtr make_binary(Op op, NodePtr l, NodePtr r, std::size_t position) {
  auto n = std::make_unique<Node>();
  n->kind = Node::Kind::BinOp;
  n->op = op;
  n->position = position;
  n->depth = 1 + std::max(depth_of(l), depth_of(r));
  n->left = std::move(l);
  n->right = std::move(r);
  return finish(std::move(n));
}

NodePtr make_unary(Op op, NodePtr operand, std::size_t position) {
  auto n = std::make_unique<Node>();
  n->kind = Node::Kind::UnaryOp;
  n->op = op;
  n->position = position;
  n->depth = 1 + depth_of(operand);
  n->left = std::move(operand);
  return finish(std::move(n));
}

NodePtr make_other(std::string description, std::size_t position, std::size_t child_depth) {
  auto n = std::make_unique<Node>();
  n->kind = Node::Kind::Other;
  n->description = std::move(description);
  n->position = position;
  n->depth = 1 + child_depth;
  return finish(std::move(n));
}

NodePtr make_constant(std::variant<Number, Text> value, std::size_t position) {
  auto n = std::make_unique<Node>();
  n->kind = Node::Kind::Constant;
  n->value = std::move(value);
  n->position = position;
  return n;
}

}  // namespace nodes

}  // namespace canopen_runner
