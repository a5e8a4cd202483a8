// Building the nodes of an expression tree, each checked against
// kMaxTreeDepth. Shared by the expression parser's source files only.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <variant>

#include "runner/expression.hpp"

namespace canopen_runner::nodes {

// `n`, once its depth is within kMaxTreeDepth; throws DataError otherwise.
NodePtr finish(std::unique_ptr<Node> n);

NodePtr make_binary(Op op, NodePtr l, NodePtr r, std::size_t position);

NodePtr make_unary(Op op, NodePtr operand, std::size_t position);

// A construct outside the language; its parts are only checked for
// syntax and not kept.
NodePtr make_other(std::string description, std::size_t position, std::size_t child_depth);

NodePtr make_constant(std::variant<Number, Text> value, std::size_t position);

}  // namespace canopen_runner::nodes
