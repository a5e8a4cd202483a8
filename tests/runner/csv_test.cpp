// The script file dialect and its text handling.
#include "runner/csv.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "runner/text.hpp"

namespace canopen_runner {
namespace {

// One dialect case: the text to parse and the records it must give. The input is a std::string,
// not a C string, so that a case can hold a NUL byte.
struct Case {
  const char* name;
  std::string input;
  std::vector<Record> records;
};

// An empty line gives a record without fields, while a lone comma gives two empty fields. A quote
// opens a quoted field only as its first character, so a blank before it turns it into ordinary
// text and the comma splits again. In the mixed case, CR LF is one line end and the CR after it
// ends an empty line, hence three records. The NUL case passes the length 6, since a C string
// would stop at the NUL.
const Case kCases[] = {
    {"empty text", "", {}},
    {"plain fields", "a,b,c\n", {{"a", "b", "c"}}},
    {"no final line end", "a,b", {{"a", "b"}}},
    {"empty line", "a\n\nb\n", {{"a"}, {}, {"b"}}},
    {"only a comma", ",\n", {{"", ""}}},
    {"trailing comma", "a,b,\n", {{"a", "b", ""}}},
    {"blanks are kept", " a , b \n", {{" a ", " b "}}},
    {"quoted comma", "\"a,b\",c\n", {{"a,b", "c"}}},
    {"doubled quote", "\"say \"\"hi\"\"\",x\n", {{"say \"hi\"", "x"}}},
    {"empty quoted", "\"\",\"\"\n", {{"", ""}}},
    {"text after closing quote", "\"ab\"cd\"e,f\n", {{"abcd\"e", "f"}}},
    {"quote inside a field", "a\"b,c\n", {{"a\"b", "c"}}},
    {"blank before quote", "x, \"a,b\"\n", {{"x", " \"a", "b\""}}},
    {"quoted line break", "\"a\nb\",c\nd\n", {{"a\nb", "c"}, {"d"}}},
    {"CR LF line ends", "a,b\r\nc\r\n", {{"a", "b"}, {"c"}}},
    {"CR line ends", "a\rb\r", {{"a"}, {"b"}}},
    {"mixed line ends", "a\r\n\rb\n", {{"a"}, {}, {"b"}}},
    {"CR LF inside quotes becomes LF", "\"a\r\nb\"\r\n", {{"a\nb"}}},
    {"CR inside quotes becomes LF", "\"a\rb\"", {{"a\nb"}}},
    {"quote open at the end", "a,\"b,c\nd", {{"a", "b,c\nd"}}},
    {"quote open at the end with line end", "a,\"b\n", {{"a", "b\n"}}},
    {"lone quote at the end", "a,\"", {{"a", ""}}},
    {"comment record", "#a,b\n", {{"#a", "b"}}},
    {"byte order mark dropped", "\xEF\xBB\xBF#c\n", {{"#c"}}},
    {"NUL is ordinary", std::string("a\0b,c\n", 6), {{std::string("a\0b", 3), "c"}}},
};

TEST(ReadRecords, Dialect) {
  for (const auto& c : kCases) {
    EXPECT_EQ(parse_records(c.input), c.records) << c.name;
  }
}

TEST(ReadRecords, ReadsTheStreamFromItsPosition) {
  std::istringstream in("skip\nx,y\n");
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(read_records(in), (std::vector<Record>{{"x", "y"}}));
}

TEST(ReadRecords, InvalidBytesBecomeReplacementCharacters) {
  // Each ill-formed subpart becomes one U+FFFD; structure and record count
  // stay as they are.
  const std::string r = "\xEF\xBF\xBD";
  // The 0xC3 lacks its second byte, yet the quote after it still closes the field. E2 82 is cut
  // off by the line end and gives one replacement for two bytes. ED A0 80 would encode a
  // surrogate, so each of its bytes is replaced on its own.
  const auto records = parse_records("\xFF,\"a\xC3\",\n\xE2\x82\nok\xC3\xA9\xED\xA0\x80\n");
  const std::vector<Record> expected = {
      {r, "a" + r, ""},
      {r},
      {"ok\xC3\xA9" + r + r + r},
  };
  EXPECT_EQ(records, expected);
}

TEST(Text, RepairUtf8KeepsValidTextAndAscii) {
  const std::string valid = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
  EXPECT_EQ(repair_utf8(valid), valid);
  const std::string r = "\xEF\xBF\xBD";
  // 0xC0 can never start a sequence and 0xF4 cannot be followed by 0x90, so here each byte counts
  // as its own ill-formed part.
  EXPECT_EQ(repair_utf8("\xC0\x80"), r + r);                  // overlong
  EXPECT_EQ(repair_utf8("\xF4\x90\x80\x80"), r + r + r + r);  // beyond U+10FFFF
  EXPECT_EQ(repair_utf8("\xE2\x82,"), r + ",");               // truncated, comma kept
  EXPECT_EQ(repair_utf8("\xF0\x9F\x98"), r);                  // one maximal subpart
}

TEST(Text, TrimAndBlank) {
  EXPECT_EQ(trim(" \t a b \r\n"), "a b");
  EXPECT_EQ(trim("\xC2\xA0x\xE3\x80\x80"), "x");  // no-break space, ideographic space
  EXPECT_EQ(trim("\x1Fx\x0B"), "x");
  EXPECT_EQ(trim("\xFFx "), "\xFFx");  // an invalid byte is not whitespace
  EXPECT_EQ(trim(""), "");
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \t\xE2\x80\x83"));
  EXPECT_FALSE(is_blank(" . "));
  EXPECT_FALSE(is_blank("\xE2\x80\x8B"));  // zero-width space is not whitespace
}

}  // namespace
}  // namespace canopen_runner
