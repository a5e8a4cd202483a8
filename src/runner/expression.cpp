#include "runner/expression.hpp"

#include <algorithm>

#include "runner/data_error.hpp"
#include "runner/expression_nodes.hpp"
#include "runner/lexer.hpp"

namespace canopen_runner {

namespace {

using Kind = Token::Kind;
using nodes::finish;
using nodes::make_binary;
using nodes::make_constant;
using nodes::make_other;
using nodes::make_unary;

class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  NodePtr run() {
    NodePtr root = expressions("tuple");
    if (peek().kind != Kind::End)
      unexpected();
    return root;
  }

 private:
  // Counts one level of nesting for as long as it lives.
  class Nest {
   public:
    explicit Nest(Parser& p) : p_(p) {
      if (++p_.nesting_ > kMaxNesting) {
        throw DataError(DataError::Kind::TooLarge, "expression nested too deeply",
                        p_.peek().position);
      }
    }
    ~Nest() { --p_.nesting_; }
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;

   private:
    Parser& p_;
  };

  const Token& peek(std::size_t ahead = 0) const {
    return tokens_[std::min(pos_ + ahead, tokens_.size() - 1)];
  }
  const Token& take() {
    const Token& t = tokens_[pos_];
    if (pos_ + 1 < tokens_.size())
      ++pos_;
    return t;
  }
  bool is_op(std::string_view text, std::size_t ahead = 0) const {
    const Token& t = peek(ahead);
    return t.kind == Kind::Operator && t.text == text;
  }
  bool is_name(std::string_view text, std::size_t ahead = 0) const {
    const Token& t = peek(ahead);
    return t.kind == Kind::Name && t.text == text;
  }
  bool accept_op(std::string_view text) {
    if (!is_op(text))
      return false;
    take();
    return true;
  }
  void expect_op(std::string_view text) {
    if (!accept_op(text))
      unexpected();
  }

  [[noreturn]] void unexpected() const {
    const Token& t = peek();
    std::string what;
    switch (t.kind) {
      case Kind::End:
        what = "unexpected end of expression";
        break;
      case Kind::Operator:
        what = "unexpected '" + t.text + "'";
        break;
      case Kind::Name:
        what = "unexpected name";
        break;
      default:
        what = "unexpected literal";
        break;
    }
    throw DataError(DataError::Kind::Syntax,
                    "invalid syntax: " + what + " at position " + std::to_string(t.position),
                    t.position);
  }

  // expression (',' expression)* [','] -- more than one makes a tuple (or a
  // list, set, argument list: `what`).
  NodePtr expressions(const char* what) {
    const std::size_t position = peek().position;
    NodePtr first = expression();
    if (!is_op(","))
      return first;
    std::size_t depth = first->depth;
    while (accept_op(",")) {
      if (!starts_expression())
        break;
      depth = std::max(depth, expression()->depth);
    }
    return make_other(what, position, depth);
  }

  bool starts_expression() const {
    const Token& t = peek();
    switch (t.kind) {
      case Kind::End:
        return false;
      case Kind::Operator:
        return t.text == "(" || t.text == "[" || t.text == "{" || t.text == "-" || t.text == "+" ||
               t.text == "~" || t.text == "...";
      default:
        return true;
    }
  }

  // disjunction ['if' disjunction 'else' expression]
  NodePtr expression() {
    Nest nest(*this);
    const std::size_t position = peek().position;
    NodePtr body = disjunction();
    if (!is_name("if"))
      return body;
    take();
    NodePtr test = disjunction();
    if (!is_name("else"))
      unexpected();
    take();
    NodePtr orelse = expression();
    return make_other("conditional expression", position,
                      std::max({body->depth, test->depth, orelse->depth}));
  }

  NodePtr disjunction() { return boolean_chain("or", &Parser::conjunction); }
  NodePtr conjunction() { return boolean_chain("and", &Parser::inversion); }

  NodePtr boolean_chain(const char* word, NodePtr (Parser::*operand)()) {
    const std::size_t position = peek().position;
    NodePtr first = (this->*operand)();
    if (!is_name(word))
      return first;
    std::size_t depth = first->depth;
    while (is_name(word)) {
      take();
      depth = std::max(depth, (this->*operand)()->depth);
    }
    return make_other(std::string("'") + word + "'", position, depth);
  }

  NodePtr inversion() {
    if (!is_name("not"))
      return comparison();
    const std::size_t position = take().position;
    Nest nest(*this);
    NodePtr operand = inversion();
    return make_other("'not'", position, operand->depth);
  }

  bool comparison_op(Op& op) {
    const Token& t = peek();
    if (t.kind == Kind::Operator) {
      static const std::pair<std::string_view, Op> kOps[] = {
          {"==", Op::Eq}, {"!=", Op::NotEq}, {"<", Op::Lt},
          {">", Op::Gt},  {"<=", Op::LtE},   {">=", Op::GtE},
      };
      for (const auto& [text, o] : kOps) {
        if (t.text == text) {
          take();
          op = o;
          return true;
        }
      }
      return false;
    }
    if (is_name("in")) {
      take();
      op = Op::In;
      return true;
    }
    if (is_name("not") && is_name("in", 1)) {
      take();
      take();
      op = Op::NotIn;
      return true;
    }
    if (is_name("is")) {
      take();
      op = Op::Is;
      if (is_name("not")) {
        take();
        op = Op::IsNot;
      }
      return true;
    }
    return false;
  }

  NodePtr comparison() {
    const std::size_t position = peek().position;
    NodePtr left = bitwise_or();
    Op op;
    if (!comparison_op(op))
      return left;
    auto n = std::make_unique<Node>();
    n->kind = Node::Kind::Compare;
    n->position = position;
    std::size_t depth = left->depth;
    n->left = std::move(left);
    do {
      NodePtr right = bitwise_or();
      depth = std::max(depth, right->depth);
      n->chain.emplace_back(op, std::move(right));
    } while (comparison_op(op));
    n->depth = 1 + depth;
    return finish(std::move(n));
  }

  // One left-associative level: operand (op operand)*.
  template <typename Next>
  NodePtr left_assoc(std::initializer_list<std::pair<std::string_view, Op>> ops, Next next) {
    NodePtr left = (this->*next)();
    while (true) {
      const Token& t = peek();
      if (t.kind != Kind::Operator)
        return left;
      const auto match = std::find_if(ops.begin(), ops.end(),
                                      [&](const auto& entry) { return entry.first == t.text; });
      if (match == ops.end())
        return left;
      const std::size_t position = take().position;
      NodePtr right = (this->*next)();
      left = make_binary(match->second, std::move(left), std::move(right), position);
    }
  }

  NodePtr bitwise_or() { return left_assoc({{"|", Op::BitOr}}, &Parser::bitwise_xor); }
  NodePtr bitwise_xor() { return left_assoc({{"^", Op::BitXor}}, &Parser::bitwise_and); }
  NodePtr bitwise_and() { return left_assoc({{"&", Op::BitAnd}}, &Parser::shift); }
  NodePtr shift() { return left_assoc({{"<<", Op::LShift}, {">>", Op::RShift}}, &Parser::sum); }
  NodePtr sum() { return left_assoc({{"+", Op::Add}, {"-", Op::Sub}}, &Parser::term); }
  NodePtr term() {
    return left_assoc(
        {{"*", Op::Mult}, {"/", Op::Div}, {"//", Op::FloorDiv}, {"%", Op::Mod}, {"@", Op::MatMult}},
        &Parser::factor);
  }

  // ('-' | '~' | '+') factor | power
  NodePtr factor() {
    Op op;
    if (is_op("-")) {
      op = Op::USub;
    } else if (is_op("~")) {
      op = Op::Invert;
    } else if (is_op("+")) {
      op = Op::UAdd;
    } else {
      return power();
    }
    const std::size_t position = take().position;
    Nest nest(*this);
    NodePtr operand = factor();
    return make_unary(op, std::move(operand), position);
  }

  // primary ['**' factor]: the exponent may carry unary operators and
  // binds to the right.
  NodePtr power() {
    NodePtr base = primary();
    if (!is_op("**"))
      return base;
    const std::size_t position = take().position;
    Nest nest(*this);
    NodePtr exponent = factor();
    return make_binary(Op::Pow, std::move(base), std::move(exponent), position);
  }

  // atom ('.' NAME | '(' args ')' | '[' subscript ']')*
  NodePtr primary() {
    NodePtr node = atom();
    while (true) {
      const std::size_t position = peek().position;
      if (accept_op(".")) {
        if (peek().kind != Kind::Name || is_keyword(peek().text))
          unexpected();
        take();
        node = make_other("attribute", position, node->depth);
      } else if (accept_op("(")) {
        std::size_t depth = node->depth;
        if (!accept_op(")")) {
          depth = std::max(depth, expressions("arguments")->depth);
          expect_op(")");
        }
        node = make_other("call", position, depth);
      } else if (accept_op("[")) {
        const std::size_t depth = std::max(node->depth, expressions("subscript")->depth);
        expect_op("]");
        node = make_other("subscript", position, depth);
      } else {
        return node;
      }
    }
  }

  static bool is_keyword(const std::string& word) {
    static constexpr std::string_view kKeywords[] = {
        "False", "None",     "True",  "and",    "as",   "assert", "async",  "await",    "break",
        "class", "continue", "def",   "del",    "elif", "else",   "except", "finally",  "for",
        "from",  "global",   "if",    "import", "in",   "is",     "lambda", "nonlocal", "not",
        "or",    "pass",     "raise", "return", "try",  "while",  "with",   "yield"};
    return std::find(std::begin(kKeywords), std::end(kKeywords), word) != std::end(kKeywords);
  }

  // Brackets: '(' ')' is an empty tuple, '(' x ')' is x, '(' x ',' ... ')' a
  // tuple; '[' ... ']' a list; '{' ... '}' a set or dictionary.
  NodePtr bracketed(const std::string& open, const char* close, const char* what) {
    const std::size_t position = take().position;
    if (accept_op(close))
      return make_other(open == "{" ? "dictionary" : what, position, 0);
    NodePtr inner = expressions(what);
    expect_op(close);
    if (open == "(")
      return inner;
    return make_other(what, position, inner->depth);
  }

  NodePtr atom() {
    const Token& t = peek();
    switch (t.kind) {
      case Kind::Integer:
      case Kind::Real:
        take();
        return make_constant(t.number, t.position);
      case Kind::Imaginary:
        take();
        return make_other("imaginary number", t.position, 0);
      case Kind::Text: {
        // Adjacent quoted texts join into one.
        Text text;
        const std::size_t position = t.position;
        while (peek().kind == Kind::Text) {
          const Token& part = take();
          text.content += part.text;
          text.escaped = text.escaped || part.escaped;
        }
        return make_constant(std::move(text), position);
      }
      case Kind::Name:
        if (t.text == "True" || t.text == "False") {
          take();
          return make_constant(mpz_class(t.text == "True" ? 1 : 0), t.position);
        }
        if (t.text == "None") {
          take();
          return make_other("None", t.position, 0);
        }
        if (is_keyword(t.text))
          unexpected();
        take();
        return make_other("name", t.position, 0);
      case Kind::Operator:
        if (t.text == "(")
          return bracketed("(", ")", "tuple");
        if (t.text == "[")
          return bracketed("[", "]", "list");
        if (t.text == "{")
          return bracketed("{", "}", "set");
        if (t.text == "...") {
          take();
          return make_other("Ellipsis", t.position, 0);
        }
        unexpected();
      case Kind::End:
        unexpected();
    }
    unexpected();
  }

  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
  std::size_t nesting_ = 0;
};

}  // namespace

NodePtr parse_expression(std::string_view field) {
  return Parser(tokenize(field)).run();
}

}  // namespace canopen_runner
