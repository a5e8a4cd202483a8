// The expression language: literals, operators, evaluation rules and every
// kind of failure, checked through parse_expression and math_eval.
#include "runner/expression.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "runner/data_error.hpp"
#include "runner/evaluate.hpp"
#include "runner/format.hpp"

namespace canopen_runner {
namespace {

using Kind = DataError::Kind;
using Outcome = std::variant<std::string, Kind>;  // number_text of the value, or the failure

// Parsing and evaluation share one try block, so a test sees the kind of failure but not which of
// the two steps raised it. Failures other than DataError pass through and fail the test.
Outcome evaluate(const std::string& text) {
  try {
    return number_text(math_eval(*parse_expression(text)));
  } catch (const DataError& e) {
    return e.kind();
  }
}

std::string describe(const Outcome& o) {
  if (const auto* s = std::get_if<std::string>(&o))
    return "value " + *s;
  return "failure kind " + std::to_string(static_cast<int>(std::get<Kind>(o)));
}

// An expected string literal selects the value side of Outcome and a Kind the failure side. As
// text is a C string, an input containing a NUL needs a check of its own outside the tables.
struct Case {
  const char* text;
  Outcome expected;
};

void check(const Case& c) {
  const Outcome got = evaluate(c.text);
  EXPECT_EQ(got, c.expected) << "expression: " << c.text << "\n  got " << describe(got)
                             << "\n  expected " << describe(c.expected);
}

// The expected text also tells integers from reals: "5." gives 5.0, while 0x_60_40 gives 24640.
// Zeros alone may be repeated, but a leading zero before other digits is refused in an integer. An
// underscore must stand between digits or right after a base prefix. A real that is too large
// becomes inf instead of failing.
TEST(ExpressionLanguage, Literals) {
  const Case cases[] = {
      {"0", "0"},
      {"00", "0"},
      {"0_0", "0"},
      {"1_000", "1000"},
      {"0x_60_40", "24640"},
      {"0XfF", "255"},
      {"0o17", "15"},
      {"0b1011", "11"},
      {"True", "1"},
      {"False", "0"},
      {"1.5", "1.5"},
      {".5", "0.5"},
      {"5.", "5.0"},
      {"1e3", "1000.0"},
      {"2.5E-1", "0.25"},
      {"1_0.5", "10.5"},
      {"1e1_0", "10000000000.0"},
      {"00.5", "0.5"},
      {"09.5", "9.5"},  // the leading-zero rule is for integers only
      {"0e0", "0.0"},
      {"1e400", "inf"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"010", Kind::Syntax},
      {"08", Kind::Syntax},
      {"0_7", Kind::Syntax},
      {"1__0", Kind::Syntax},
      {"1_", Kind::Syntax},
      {"_1", Kind::Unsupported},  // a name
      {"0x", Kind::Syntax},
      {"0x_", Kind::Syntax},
      {"0b12", Kind::Syntax},
      {"0o8", Kind::Syntax},
      {"0x1g", Kind::Syntax},
      {"1e", Kind::Syntax},
      {"1e+", Kind::Syntax},
      {"1_.5", Kind::Syntax},
      {"1._5", Kind::Syntax},
      {"1.real", Kind::Syntax},
      {"5abc", Kind::Syntax},
      {"1..5", Kind::Syntax},
      {"1.5.5", Kind::Syntax},
      {"true", Kind::Unsupported},
      // A number may run straight into a keyword that can follow it, and
      // into nothing else.
      {"1if 1 else 2", Kind::Unsupported},
      {"1 < 2 < 3in x", "1"},
      {"0x1f or 1", Kind::Unsupported},
      {"0x1for", Kind::Syntax},
      {"1else", Kind::Syntax},
      {"1x", Kind::Syntax},
      {"1_000j", Kind::Unsupported},
  };
  for (const auto& c : cases)
    check(c);
}

// A line break counts as a blank only inside brackets. Outside them it is a syntax error, even as
// the last character. A comment runs to the end of its line, so it may contain brackets and
// quotes, but there must be an expression before it.
TEST(ExpressionLanguage, BlanksCommentsAndLineBreaks) {
  const Case cases[] = {
      {"\t1 +\t2 ", "3"},          {"0x10 # sixteen, with (commas) and 'quotes'", "16"},
      {"(1 # one\n + 2)", "3"},    {"(1\n+ 2)", "3"},
      {"(1\r\n+\r2)", "3"},        {"[1,\n2] == 0", Kind::Unsupported},
      {"1\n+ 2", Kind::Syntax},    {"1 # c\n2", Kind::Syntax},
      {"1\r", Kind::Syntax},       {"# only a comment", Kind::Syntax},
      {"", Kind::Syntax},          {"   ", Kind::Syntax},
      {"1 + \\\n2", Kind::Syntax}, {"1\f+ 2", Kind::Syntax},
  };
  for (const auto& c : cases)
    check(c);
}

// Power groups from the right, so 2**3**2 is 2**9, and it binds tighter than a minus before it but
// not one after it. Among the bit operators & comes before ^ and ^ before |: in 1|2^3&4, 3&4 is 0,
// 2^0 is 2 and 1|2 is 3. Shifts bind tighter than all three and looser than + and -.
TEST(ExpressionLanguage, PrecedenceAndAssociativity) {
  const Case cases[] = {
      {"2**3**2", "512"},  {"(2**3)**2", "64"}, {"-2**2", "-4"},   {"(-2)**2", "4"},
      {"2**-1", "0.5"},    {"-2**-2", "-0.25"}, {"2**~1", "0.25"}, {"--5", "5"},
      {"- - -5", "-5"},    {"~-1", "0"},        {"~5", "-6"},      {"-~5", "6"},
      {"~~5", "5"},        {"2*3+4", "10"},     {"2+3*4", "14"},   {"10-4-3", "3"},
      {"2*3/4", "1.5"},    {"8/4/2", "1.0"},    {"1+2<<3", "24"},  {"1<<2+1", "8"},
      {"256>>2>>1", "32"}, {"6&3<<1", "6"},     {"1|2^3&4", "3"},  {"5^3", "6"},
      {"12&10|1", "9"},    {"1|6^3", "5"},      {"1|0==1", "1"},   {"1==1|0", "1"},
      {"2+3==5", "1"},     {"(1<2)+1", "2"},    {"1/1+1==2", "1"},
  };
  for (const auto& c : cases)
    check(c);
}

// A comparison yields the integer 1 or 0. 2**53 + 1 has no exact double and would round to 2**53,
// so comparing after conversion would wrongly find the two equal. The ignored rest of a chain
// still has to parse, which is why a stray bracket there fails while 1/0 or an unknown name does
// not.
TEST(ExpressionLanguage, Comparisons) {
  const Case cases[] = {
      {"3 > 2.5", "1"},
      {"2 == 2.0", "1"},
      {"1 != 1", "0"},
      {"1 <= 1", "1"},
      {"2 >= 3", "0"},
      {"1 < 2", "1"},
      {"2 < 1", "0"},
      {"0.0 == -0.0", "1"},
      {"2**53 + 1 > 2.0**53", "1"},  // by value, not after rounding to a real
      {"2**53 + 1 == 2.0**53", "0"},
      {"1e400 > 2**1000", "1"},
      {"1e400 - 1e400 == 1e400 - 1e400", "0"},  // NaN
      {"1e400 - 1e400 != 0", "1"},
      // Only the first comparison of a chain counts; the rest is not even
      // evaluated.
      {"1 < 2 < 0", "1"},
      {"3 < 2 < 5", "0"},
      {"1 < 2 < 1/0", "1"},
      {"1 < 2 < 9**9**9**9", "1"},
      {"1 < 2 < x", "1"},
      {"1 < 2 < +5", "1"},
      {"1 < 2 in x", "1"},
      {"1 < 2 < f(1)[0].y", "1"},
      {"1 < 2 < )", Kind::Syntax},
      {"1 < 2 < not 3", Kind::Syntax},
      {"1 in 2", Kind::Unsupported},
      {"1 not in 2", Kind::Unsupported},
      {"1 is 1", Kind::Unsupported},
      {"1 is not 1", Kind::Unsupported},
      {"1 < 2 if 1 else 0", Kind::Unsupported},
  };
  for (const auto& c : cases)
    check(c);
}

// Bit operations act as on two's complement of unlimited width, so -1 & 0xFF is 255. Right shifts
// round down: -5 >> 1 is -3, and a huge shift of a negative number ends at -1. Bases 0, 1 and -1
// and a shifted 0 accept enormous right operands because their results stay small. 2**65535 is
// still allowed and 2**65536 is not.
TEST(ExpressionLanguage, ExactIntegersOfUnboundedSize) {
  const Case cases[] = {
      {"(1 << 64) - 1", "18446744073709551615"},
      {"0x1_0000 - 1", "65535"},
      {"2**200 - 2**200 + 7", "7"},
      {"(2**100 + 1) * (2**100 - 1) - 2**200", "-1"},
      {"2**65535 > 0", "1"},  // within the bound
      {"1 ** (10**100)", "1"},
      {"0 ** (10**100)", "0"},
      {"(-1) ** (10**100 + 1)", "-1"},
      {"0 ** 0", "1"},
      {"0 << 10**100", "0"},
      {"-1 >> 1", "-1"},
      {"-5 >> 1", "-3"},
      {"5 >> 100", "0"},
      {"-5 >> 10**30", "-1"},
      {"~0", "-1"},
      {"-1 & 0xFF", "255"},
      {"-256 | 15", "-241"},
      {"-1 ^ 5", "-6"},
      // The bound on intermediate integers stops towers at once.
      {"2**65536", Kind::TooLarge},
      {"9**9**9**9", Kind::TooLarge},
      {"10**10**10", Kind::TooLarge},
      {"1 << 100000", Kind::TooLarge},
      {"(2**40000) * (2**40000)", Kind::TooLarge},
  };
  for (const auto& c : cases)
    check(c);
}

// Division gives a real even when it comes out even. Two integers are divided exactly and rounded
// once, so 10**400 / 10**399 works although neither operand fits a double. Mixed with a real, such
// an integer has to be converted first and is too large. Ties round to even: 2**53 + 3 becomes
// 9007199254740996. Overflow gives inf in a product of reals, but is a failure in a power.
TEST(ExpressionLanguage, Reals) {
  const Case cases[] = {
      {"0.1 + 0.2", "0.30000000000000004"},
      {"1 + 2.0", "3.0"},
      {"4 / 2", "2.0"},
      {"7 / 2", "3.5"},
      {"-7 / 2", "-3.5"},
      {"1 / 3", "0.3333333333333333"},
      {"0 / -5", "-0.0"},
      {"-0.0", "-0.0"},
      {"2**0.5", "1.4142135623730951"},
      {"4.0**-1", "0.25"},
      {"(-2.0)**3", "-8.0"},
      {"(-8)**-1", "-0.125"},
      {"1e308 * 10", "inf"},
      {"1e400 - 1e400", "nan"},
      {"10**400 / 10**399", "10.0"},  // one rounding, however large the operands
      {"(2**53 + 1) / 1", "9007199254740992.0"},
      {"1.0 * (2**53 + 3)", "9007199254740996.0"},
      {"1 / 2**1074", "5.0e-324"},
      {"10**400 + 0.5", Kind::TooLarge},
      {"2**1024 * 1.0", Kind::TooLarge},
      {"2.0 ** 1024", Kind::TooLarge},
      {"10**400 / 3**-1", Kind::TooLarge},
  };
  for (const auto& c : cases)
    check(c);
}

// Negative zero counts as zero when dividing. A fractional power of a negative number has no real
// result and fails as Domain. Shifts and bit operators demand integers by type, not by value: 4 /
// 2 is the real 2.0 and is therefore refused.
TEST(ExpressionLanguage, ArithmeticFailures) {
  const Case cases[] = {
      {"1 / 0", Kind::DivisionByZero},   {"1.0 / 0", Kind::DivisionByZero},
      {"1 / 0.0", Kind::DivisionByZero}, {"1 / -0.0", Kind::DivisionByZero},
      {"0 ** -1", Kind::DivisionByZero}, {"0.0 ** -2", Kind::DivisionByZero},
      {"(-8) ** 0.5", Kind::Domain},     {"(-8) ** (1 / 3)", Kind::Domain},
      {"1 << -1", Kind::NegativeShift},  {"1 >> -1", Kind::NegativeShift},
      {"1.5 << 1", Kind::NotInteger},    {"1 >> 1.0", Kind::NotInteger},
      {"~1.5", Kind::NotInteger},        {"1 & 2.0", Kind::NotInteger},
      {"4 / 2 | 1", Kind::NotInteger},   {"1.0 ^ 1", Kind::NotInteger},
      {"'a'", Kind::NotInteger},         {"'1' + 1", Kind::NotInteger},
  };
  for (const auto& c : cases)
    check(c);
}

// Unsupported marks constructs the parser recognizes but the language leaves out, such as names,
// calls, lists and the % operator. Syntax marks text it cannot read at all. $ID is among the
// latter, so it has to be replaced before an expression gets here.
TEST(ExpressionLanguage, ConstructsOutsideTheLanguage) {
  const Case cases[] = {
      {"+5", Kind::Unsupported},
      {"-+5", Kind::Unsupported},
      {"7 % 3", Kind::Unsupported},
      {"7 // 3", Kind::Unsupported},
      {"2 @ 3", Kind::Unsupported},
      {"not 1", Kind::Unsupported},
      {"1 and 2", Kind::Unsupported},
      {"1 or 2", Kind::Unsupported},
      {"1 if 1 else 2", Kind::Unsupported},
      {"x", Kind::Unsupported},
      {"None", Kind::Unsupported},
      {"abs(1)", Kind::Unsupported},
      {"(1).real", Kind::Unsupported},
      {"[1][0]", Kind::Unsupported},
      {"[1]", Kind::Unsupported},
      {"1, 2", Kind::Unsupported},
      {"5,", Kind::Unsupported},
      {"(1, 2)", Kind::Unsupported},
      {"()", Kind::Unsupported},
      {"{1}", Kind::Unsupported},
      {"{}", Kind::Unsupported},
      {"1j", Kind::Unsupported},
      {"...", Kind::Unsupported},
      {"1 +", Kind::Syntax},
      {"(1", Kind::Syntax},
      {"1)", Kind::Syntax},
      {"1 2", Kind::Syntax},
      {"1 = 1", Kind::Syntax},
      {"lambda: 1", Kind::Syntax},
      {"$ID", Kind::Syntax},
      {"1 <> 2", Kind::Syntax},
      {"1 ! 2", Kind::Syntax},
      {"1; 2", Kind::Syntax},
      {"'unterminated", Kind::Syntax},
      {"b'1'", Kind::Syntax},
      {"x = 1", Kind::Syntax},
      {"\xC3\xA9", Kind::Syntax},
  };
  for (const auto& c : cases)
    check(c);
  // The explicit length 2 keeps the NUL in the text, where it must be refused and not taken as the
  // end.
  EXPECT_EQ(evaluate(std::string("1\0", 2)), Outcome(Kind::Syntax));
}

// Brackets and unary operators are both limited, somewhere between 150 and 250 levels for
// brackets. The 10000 open brackets are never closed, yet the result is TooLarge, not Syntax: the
// limit stops the parser before it reaches the end of the text.
TEST(ExpressionLanguage, NestingIsBounded) {
  const auto nested = [](int n) { return std::string(n, '(') + "1" + std::string(n, ')'); };
  EXPECT_EQ(evaluate(nested(150)), Outcome("1"));
  EXPECT_EQ(evaluate(nested(250)), Outcome(Kind::TooLarge));
  EXPECT_EQ(evaluate(std::string(150, '-') + "5"), Outcome("5"));
  EXPECT_EQ(evaluate(std::string(300, '~') + "5"), Outcome(Kind::TooLarge));
  EXPECT_EQ(evaluate(std::string(10000, '(')), Outcome(Kind::TooLarge));

  // A chain of additions has no brackets but is limited too, at a higher number: 900 additions
  // pass, and the 1100 reached by the second loop do not.
  std::string sum = "1";
  for (int i = 0; i < 900; ++i)
    sum += "+1";
  EXPECT_EQ(evaluate(sum), Outcome("901"));
  for (int i = 0; i < 200; ++i)
    sum += "+1";
  EXPECT_EQ(evaluate(sum), Outcome(Kind::TooLarge));
}

TEST(ExpressionLanguage, FailuresNameTheirPosition) {
  using ::testing::Property;
  // Positions count from 0: in "1 + (2 *)" the closing bracket, found where an operand is due, is
  // character 8. The message must stay on one line.
  ASSERT_THAT([] { parse_expression("1 + (2 *)"); },
              ::testing::Throws<DataError>(::testing::AllOf(
                  Property("kind", &DataError::kind, Kind::Syntax),
                  Property("position", &DataError::position, 8u),
                  Property("what", &DataError::what, ::testing::Not(::testing::HasSubstr("\n"))))));
}

}  // namespace
}  // namespace canopen_runner
