// parse_int, parse_data and the data type words.
#include "runner/value.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "capture.hpp"
#include "runner/format.hpp"

namespace canopen_runner {
namespace {

using runner_test::Capture;

// Writes bytes in the order they are stored, high half first within each byte, so 0x6040 held as a
// little-endian payload reads "40 60". No bytes give an empty string.
std::string hex_bytes(const std::vector<std::uint8_t>& bytes) {
  static const char* const digits = "0123456789ABCDEF";
  std::string out;
  for (const auto b : bytes) {
    // The separator goes before every byte except the first, which leaves no trailing space to
    // upset the comparison.
    if (!out.empty())
      out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

TEST(DatatypeWords, ClassifyExactlyTheFifteenWords) {
  // These eleven, REAL32 and the three text words below make up the fifteen. Each word belongs to
  // one group, so number and float are never both true.
  const char* const integer_words[] = {"UNSIGNED8",  "INTEGER8",   "INTEGER16",  "INTEGER32",
                                       "UNSIGNED16", "UNSIGNED24", "UNSIGNED32", "UNSIGNED40",
                                       "UNSIGNED48", "UNSIGNED56", "UNSIGNED64"};
  for (const char* w : integer_words) {
    EXPECT_TRUE(DATATYPE::contains(w)) << w;
    EXPECT_TRUE(DATATYPE::isNumber(w)) << w;
    EXPECT_FALSE(DATATYPE::isFloat(w)) << w;
  }
  EXPECT_TRUE(DATATYPE::isFloat("REAL32"));
  EXPECT_FALSE(DATATYPE::isNumber("REAL32"));
  for (const char* w : {"STRING", "DOMAIN", "LSSMASTERRECORD"}) {
    EXPECT_TRUE(DATATYPE::contains(w)) << w;
    EXPECT_FALSE(DATATYPE::isNumber(w)) << w;
    EXPECT_FALSE(DATATYPE::isFloat(w)) << w;
  }
  // Matching is exact: no case folding, no trimming, no look-alikes.
  for (const char* w : {"unsigned8", "UNSIGNED8 ", "UNSIGNED", "INTEGER64", "UNSIGNED128", "REAL64",
                        "REAL", "UINT16", ""}) {
    EXPECT_FALSE(DATATYPE::contains(w)) << w;
    EXPECT_FALSE(DATATYPE::isNumber(w)) << w;
    EXPECT_FALSE(DATATYPE::isFloat(w)) << w;
  }
  EXPECT_EQ(DATATYPE::from_word("UNSIGNED16"), DATATYPE::UNSIGNED16);
  EXPECT_EQ(DATATYPE::word(DATATYPE::LSSMASTERRECORD), "LSSMASTERRECORD");
  // Pins the numeric value of the enumerator, so inserting or reordering words ahead of it fails
  // here.
  EXPECT_EQ(static_cast<int>(DATATYPE::LSSMASTERRECORD), 14);
}

struct IntCase {
  const char* text;
  std::optional<const char*> value;  // decimal
};

TEST(ParseInt, AcceptsTheIntegerForms) {
  // A prefix may be in either case, one underscore may stand between digits or right after the
  // prefix, and whitespace around the number is dropped. A leading zero is accepted only when all
  // the digits are zero.
  const IntCase cases[] = {
      {"0x6040", "24640"},   {"-0x10", "-16"},
      {"+5", "5"},           {"  17\t", "17"},
      {"0X1f", "31"},        {"0o17", "15"},
      {"0O17", "15"},        {"0b101", "5"},
      {"0B101", "5"},        {"1_000", "1000"},
      {"0x_60_40", "24640"}, {"0", "0"},
      {"00", "0"},           {"0_0", "0"},
      {"-0", "0"},           {"99999999999999999999999", "99999999999999999999999"},
  };
  for (const auto& c : cases) {
    const auto v = parse_int(c.text);
    // The value is dereferenced next, so a missing one has to stop the test.
    ASSERT_TRUE(v.has_value()) << c.text;
    // Compared as decimal text because the last case has 23 digits and fits no built-in 64-bit
    // type.
    EXPECT_EQ(v->get_str(), *c.value) << c.text;
  }
}

TEST(ParseInt, RejectsEverythingElse) {
  // "010" is refused rather than read as octal or as ten. Doubled, leading and trailing
  // underscores fail, as do a blank after the sign, a second sign and digits outside the base. The
  // full-width digit shows that only ASCII digits count.
  const char* const cases[] = {
      "010", "08",   "0_7",   "5.0",  "0x",    "1 0", "",    "   ", "1e3",  "_1",
      "1_",  "1__0", "0x__6", "0x6_", "0_x10", "- 5", "--5", "+-5", "0b12", "0o8",
      "0xg", "1.",   ".5",    "abc",  "0x1p3", "１",  "5 #", "0o",  "0b",   "+",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(parse_int(text).has_value()) << text;
  }
}

// Unlike parse_data, which announces its failures, this parser leaves reporting to its caller.
TEST(ParseInt, PrintsNothing) {
  Capture capture;
  parse_int("010");
  parse_int("0x10");
  EXPECT_EQ(capture.out(), "");
  EXPECT_EQ(capture.err(), "");
}

struct DataCase {
  const char* type;
  const char* data;
  // -1 means that no id was given. Other negative ids are substituted like any number: $ID with -7
  // becomes the text "-7", stored as F9.
  int node_id;
  // An empty string here is a success with no bytes, as for STRING with empty data, and differs
  // from nullopt, which means that parsing must fail.
  std::optional<const char*> payload;  // hex bytes; nullopt: no value
  const char* value;                   // number_text of the value; "" for none
};

// GoogleTest finds this through the argument's namespace and uses it to describe a failing case.
// Without it the struct would be shown as raw bytes.
void PrintTo(const DataCase& c, std::ostream* os) {
  *os << c.type << " [" << c.data << "] node " << c.node_id;
}

class ParseDataTable : public ::testing::TestWithParam<DataCase> {};

TEST_P(ParseDataTable, GivesPayloadAndValue) {
  const DataCase& c = GetParam();
  // Has to exist before parse_data runs, since both branches judge what was printed.
  Capture capture;
  const auto r = parse_data(c.type, c.data, c.node_id);
  // A failure has no payload or value to inspect, so this branch checks the output and leaves
  // early.
  if (!c.payload) {
    EXPECT_FALSE(r.has_value());
    EXPECT_EQ(capture.out(), "Failed on Exception\n");
    EXPECT_NE(capture.err(), "");
    return;
  }
  ASSERT_TRUE(r.has_value()) << capture.err();
  EXPECT_EQ(hex_bytes(r->bytes()), *c.payload);
  // Looks at the first character because comparing the pointer with a literal would not compare
  // the text. Text words carry a payload but no number.
  if (*c.value == '\0') {
    EXPECT_FALSE(r->value.has_value());
  } else {
    ASSERT_TRUE(r->value.has_value());
    // The value keeps the number as parsed while the payload holds what is sent. For REAL32,
    // 16777217 is 2^24 + 1 and its bytes encode 16777216, yet the value still reads 16777217.
    EXPECT_EQ(number_text(*r->value), c.value);
  }
  // A successful parse prints nothing, so underflow to zero and rounding to single precision pass
  // silently.
  EXPECT_EQ(capture.out(), "");
  EXPECT_EQ(capture.err(), "");
}

// The documented edge cases of value parsing, then the width and range of
// every integer word.
const DataCase kDataCases[] = {
    {"UNSIGNED8", "0x10", -1, "10", "16"},
    {"UNSIGNED16", "0x6040", -1, "40 60", "24640"},
    {"UNSIGNED16", "0x600 + $ID", 5, "05 06", "1541"},
    {"INTEGER8", "-1", -1, "FF", "-1"},
    {"UNSIGNED8", "-1", -1, std::nullopt, ""},
    {"UNSIGNED8", "256", -1, std::nullopt, ""},
    {"UNSIGNED8", "255", -1, "FF", "255"},
    {"INTEGER16", "-0x10", -1, "F0 FF", "-16"},
    {"UNSIGNED8", "4 / 2", -1, std::nullopt, ""},
    {"REAL32", "4 / 2", -1, "00 00 00 40", "2.0"},
    {"REAL32", "5", -1, "00 00 A0 40", "5"},
    {"REAL32", "0.1", -1, "CD CC CC 3D", "0.1"},
    {"REAL32", "1e39", -1, std::nullopt, ""},
    {"UNSIGNED64", "(1 << 64) - 1", -1, "FF FF FF FF FF FF FF FF", "18446744073709551615"},
    {"UNSIGNED24", "0x123456", -1, "56 34 12", "1193046"},
    {"UNSIGNED24", "1 << 24", -1, std::nullopt, ""},
    {"UNSIGNED8", "010", -1, std::nullopt, ""},
    {"UNSIGNED16", "00", -1, "00 00", "0"},
    {"UNSIGNED16", "1_000", -1, "E8 03", "1000"},
    {"UNSIGNED16", "0b1111_0000", -1, "F0 00", "240"},
    {"UNSIGNED16", "0o777", -1, "FF 01", "511"},
    {"INTEGER16", "-2**2", -1, "FC FF", "-4"},
    {"INTEGER16", "2**3**2", -1, "00 02", "512"},
    {"UNSIGNED8", "1 | 2 ^ 3 & 4", -1, "03", "3"},
    {"UNSIGNED8", "4 / 1 << 2 + 1", -1, std::nullopt, ""},  // a real cannot be shifted
    {"UNSIGNED8", "1 << 2 + 1", -1, "08", "8"},
    {"UNSIGNED8", "1 / 1 + 1 == 2", -1, "01", "1"},
    {"UNSIGNED8", "+5", -1, std::nullopt, ""},
    {"UNSIGNED8", "7 % 3", -1, std::nullopt, ""},
    {"UNSIGNED8", "7 // 3", -1, std::nullopt, ""},
    {"UNSIGNED8", "1 if 1 else 2", -1, std::nullopt, ""},
    {"UNSIGNED8", "1 / 0", -1, std::nullopt, ""},
    {"UNSIGNED8", "", -1, std::nullopt, ""},
    {"STRING", "", -1, "", ""},
    {"STRING", "Node $ID", 7, "4E 6F 64 65 20 37", ""},
    {"DOMAIN", "1 +", -1, "31 20 2B", ""},  // a text word's data is never parsed
    {"LSSMASTERRECORD", "x", -1, "78", ""},
    // Every integer word: its width, its limits, one past them.
    {"UNSIGNED8", "0", -1, "00", "0"},
    {"INTEGER8", "-128", -1, "80", "-128"},
    {"INTEGER8", "127", -1, "7F", "127"},
    {"INTEGER8", "128", -1, std::nullopt, ""},
    {"INTEGER8", "-129", -1, std::nullopt, ""},
    {"INTEGER16", "-32768", -1, "00 80", "-32768"},
    {"INTEGER16", "32768", -1, std::nullopt, ""},
    {"INTEGER32", "-2**31", -1, "00 00 00 80", "-2147483648"},
    {"INTEGER32", "2**31 - 1", -1, "FF FF FF 7F", "2147483647"},
    {"INTEGER32", "2**31", -1, std::nullopt, ""},
    {"UNSIGNED16", "0x1_0000 - 1", -1, "FF FF", "65535"},
    {"UNSIGNED16", "0x1_0000", -1, std::nullopt, ""},
    {"UNSIGNED24", "(1 << 24) - 1", -1, "FF FF FF", "16777215"},
    {"UNSIGNED32", "0xDEADBEEF", -1, "EF BE AD DE", "3735928559"},
    {"UNSIGNED32", "1 << 32", -1, std::nullopt, ""},
    {"UNSIGNED32", "-1", -1, std::nullopt, ""},
    {"UNSIGNED40", "0x0102030405", -1, "05 04 03 02 01", "4328719365"},
    {"UNSIGNED40", "1 << 40", -1, std::nullopt, ""},
    {"UNSIGNED48", "0x010203040506", -1, "06 05 04 03 02 01", "1108152157446"},
    {"UNSIGNED48", "1 << 48", -1, std::nullopt, ""},
    {"UNSIGNED56", "0x01020304050607", -1, "07 06 05 04 03 02 01", "283686952306183"},
    {"UNSIGNED56", "1 << 56", -1, std::nullopt, ""},
    {"UNSIGNED64", "1 << 64", -1, std::nullopt, ""},
    {"UNSIGNED8", "2.0", -1, std::nullopt, ""},  // a real without a fraction is still a real
    {"UNSIGNED8", "True + True", -1, "02", "2"},
    // REAL32: rounding to single precision, the range check, quoted text.
    {"REAL32", "-0.0", -1, "00 00 00 80", "-0.0"},
    {"REAL32", "0 / -5", -1, "00 00 00 80", "-0.0"},
    {"REAL32", "2**-1", -1, "00 00 00 3F", "0.5"},
    {"REAL32", "3.4028235e38", -1, "FF FF 7F 7F", "3.4028235e+38"},
    {"REAL32", "3.40282356e38", -1, "FF FF 7F 7F", "3.40282356e+38"},  // still rounds down
    {"REAL32", "3.4028236e38", -1, std::nullopt, ""},                  // rounds up, beyond
    {"REAL32", "3.5e38", -1, std::nullopt, ""},
    {"REAL32", "-1e39", -1, std::nullopt, ""},
    {"REAL32", "1e-50", -1, "00 00 00 00", "1.0e-50"},  // underflow is no failure
    {"REAL32", "2**127", -1, "00 00 00 7F", "170141183460469231731687303715884105728"},
    {"REAL32", "2**128", -1, std::nullopt, ""},
    {"REAL32", "2**1024", -1, std::nullopt, ""},  // too large for a double
    {"REAL32", "16777217", -1, "00 00 80 4B", "16777217"},
    {"REAL32", "1e400", -1, "00 00 80 7F", "inf"},  // not finite, so not out of range
    {"REAL32", "'1.5'", -1, "00 00 C0 3F", "1.5"},
    {"REAL32", "\" -2_5e-1 \"", -1, "00 00 20 C0", "-2.5"},
    {"REAL32", "('7')", -1, "00 00 E0 40", "7.0"},
    {"REAL32", "'1' '.5'", -1, "00 00 C0 3F", "1.5"},
    {"REAL32", "'abc'", -1, std::nullopt, ""},
    {"REAL32", "'1.5' + 1", -1, std::nullopt, ""},
    {"REAL32", "'0x10'", -1, std::nullopt, ""},
    {"UNSIGNED8", "'5'", -1, std::nullopt, ""},
    // $ID is replaced as text, before parsing.
    {"UNSIGNED8", "0x$ID", 5, "05", "5"},
    {"UNSIGNED8", "$ID$ID", 1, "0B", "11"},
    {"INTEGER8", "$ID", -7, "F9", "-7"},
    {"UNSIGNED8", "$id", 5, std::nullopt, ""},
};

// Each row becomes a separate test. Some results worked through: "1 | 2 ^ 3 & 4" is 3 & 4 = 0,
// then 2 ^ 0 = 2, then 1 | 2 = 3. "2**3**2" groups from the right as 2**9 = 512, stored as 00 02.
// "4 / 2" is a real even though it divides evenly, so UNSIGNED8 refuses it and REAL32 takes 2.0.
// "$ID$ID" with node 1 becomes the text "11", stored as 0B.
INSTANTIATE_TEST_SUITE_P(Cases, ParseDataTable, ::testing::ValuesIn(kDataCases));

TEST(ParseData, IdWithoutNodeIdFailsForEveryWord) {
  // The unknown word gives the same message as the others, so the node id is checked before the
  // type word is looked up.
  for (const char* type : {"UNSIGNED16", "REAL32", "STRING", "DOMAIN", "NOSUCHWORD"}) {
    Capture capture;
    EXPECT_FALSE(parse_data(type, "0x600 + $ID").has_value()) << type;
    EXPECT_EQ(capture.out(), "Failed on $ID\n") << type;
    EXPECT_EQ(capture.err(), "") << type;
  }
}

TEST(ParseData, FailureWritesOneDiagnosticLineThenFailedOnException) {
  // Several fields contain a newline of their own, which must not split the diagnostic when the
  // message quotes the input.
  const char* const fields[] = {"1 +", "x", "1 << -1", "(1\n+", "1\n+ 2", "'a\nb'", "1 / 0"};
  for (const char* field : fields) {
    Capture capture;
    EXPECT_FALSE(parse_data("UNSIGNED8", field).has_value()) << field;
    EXPECT_EQ(capture.out(), "Failed on Exception\n") << field;
    const std::string err = capture.err();
    // With an empty string, size() - 1 below would wrap around, so emptiness is ruled out first.
    ASSERT_FALSE(err.empty()) << field;
    // If the first newline is also the last character, there is exactly one line and it is
    // terminated.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "not one line: " << err;
  }
}

TEST(ParseData, TextWordsKeepTheirText) {
  // Commas, quotes and the number sign mean something in the script format but nothing here, as
  // the field has already been split. A node id is given, yet text without $ID stays as it is.
  const auto r = parse_data("STRING", "a, \"b\" # c", 3);
  ASSERT_TRUE(r.has_value());
  // std::get throws if the payload holds another alternative, so this also checks that text words
  // store a string rather than bytes.
  EXPECT_EQ(std::get<std::string>(r->payload), "a, \"b\" # c");
  EXPECT_FALSE(r->value.has_value());
}

TEST(ParseData, SameInputsGiveTheSameAnswer) {
  // The executor parses each line again after validation.
  const auto a = parse_data("REAL32", "0.1 * 3", 2);
  const auto b = parse_data("REAL32", "0.1 * 3", 2);
  // Both results are dereferenced below, so both must hold a value.
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->bytes(), b->bytes());
  EXPECT_EQ(number_text(*a->value), number_text(*b->value));
  // The product is computed in double precision and the value keeps it, so the familiar rounding
  // tail shows up here even though the payload is single precision.
  EXPECT_EQ(number_text(*a->value), "0.30000000000000004");
}

}  // namespace
}  // namespace canopen_runner
