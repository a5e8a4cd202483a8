// Script validation: every code, the record kinds, line numbers, the key
// check against an object dictionary, and the code texts with their count.
#include "runner/validate.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "canopen/object_dictionary.hpp"
#include "capture.hpp"
#include "runner/command.hpp"
#include "runner/output.hpp"
#include "runner/state.hpp"

namespace canopen_runner {
namespace {

using runner_test::Capture;
using vantle::canopen::Object;
using vantle::canopen::ObjectDictionary;
using vantle::canopen::ObjectType;
using vantle::canopen::Variable;

// The defaults stand for no desired node id and no object dictionary, which turns off $ID
// replacement and the key check.
ValidationResult validate_text(const std::string& script, int node_id = -1,
                               const ObjectDictionary* dictionary = nullptr) {
  return validate(parse_records(script), node_id, dictionary);
}

// The expected codes for a one-line script. Cases are written as brace lists, and leaving out the
// last member keeps node_id at -1, the value for "no id given".
struct LineCase {
  const char* line;
  std::vector<int> errors;    // codes on line 1
  std::vector<int> warnings;  // codes on line 1, in order
  int node_id = -1;
};

std::vector<Finding> on_line_1(const std::vector<int>& codes) {
  std::vector<Finding> out;
  for (const int c : codes)
    out.push_back({1, c});
  return out;
}

// Runs one line through both validate and line_error and expects them to agree, so a rule changed
// in one path but not in the other fails here.
void check(const LineCase& c, const ObjectDictionary* dictionary = nullptr) {
  Capture capture;  // parse failures print; they are checked elsewhere
  const ValidationResult r = validate_text(c.line, c.node_id, dictionary);
  // Whole lists are compared, so an unexpected extra finding fails just as a missing one does.
  EXPECT_EQ(r.errors, on_line_1(c.errors)) << "line: " << c.line;
  EXPECT_EQ(r.warnings, on_line_1(c.warnings)) << "line: " << c.line;
  // The executor's per-line check gives the same error.
  const std::vector<Record> records = parse_records(c.line);
  // Comments and skipped records have no line rules to apply, so line_error is asked about script
  // lines alone.
  if (records.size() == 1 && record_kind(records[0]) == RecordKind::ScriptLine) {
    // line_error gives one code or none and no warnings. Comparing it with the full error list
    // therefore also requires that a line has at most one error.
    const std::optional<int> e = line_error(records[0], c.node_id, dictionary);
    EXPECT_EQ(e ? std::vector<int>{*e} : std::vector<int>{}, c.errors) << "line: " << c.line;
  }
}

TEST(Validate, EmptyBlankAndCommentScriptsHaveNoFindings) {
  // The last script shows that quotes are removed before the kind is decided: a quoted field
  // starting with a number sign still makes a comment.
  for (const char* script : {"", "\n\n", "   \n\t\n", "#a,b,c\n# x\n", "#\n", "\"#quoted\",,,\n"}) {
    const ValidationResult r = validate_text(script);
    EXPECT_TRUE(r.errors.empty()) << script;
    EXPECT_TRUE(r.warnings.empty()) << script;
  }
}

TEST(Validate, EachLineRule) {
  // Where a line breaks several rules, the first check decides. The field count comes first, then
  // the address fields, so UNKNOWN with an index gives 4 rather than 3. The command word and the
  // numbers follow, then the data type, and the data last: UINT16 with 300 gives 6, not 10.
  // Warnings come only when the line has no error, and 12 precedes 13.
  const LineCase cases[] = {
      // Record kinds.
      {"#,a,b", {}, {}},
      {" #,a,b", {1}, {}},  // a blank before the number sign: a script line
      {",#,,,,", {3}, {}},  // an empty first field is no comment
      {"a", {1}, {}},
      {"\"\"", {1}, {}},  // a lone empty field is not whitespace
      {"\" \"", {}, {}},
      {"\xC2\xA0\t", {}, {}},
      {" , ", {1}, {}},
      {"c,,0x6040,0,UNSIGNED16,6,", {1}, {}},
      {"c,,0x6040,0,UNSIGNED16", {1}, {}},
      // Object writes.
      {",,0x6040,0,UNSIGNED16,6", {}, {}},
      {"c,,0x6040,,UNSIGNED16,6", {2}, {}},
      {"c,,,0,UNSIGNED16,6", {2}, {}},
      {"c,, ,0,UNSIGNED16,6", {2}, {}},
      {"c,,,0,UINT16,6", {2}, {}},  // the address is checked first
      {"c,,0x6040,010,UNSIGNED16,6", {5}, {}},
      {"c,,x,0,UNSIGNED8,1", {5}, {}},
      {"c,,1.5,0,UNSIGNED8,1", {5}, {}},
      {"c,,-1,0,UNSIGNED8,1", {}, {}},  // ranges are not tested
      {"c,,0x1_0000,300,UNSIGNED8,1", {}, {}},
      {"c , , 0x6040 , 0 , UNSIGNED16 , 6 ", {}, {}},
      // Command lines.
      {"c,FILE_INFO,0x1000,,STRING,x", {4}, {}},
      {"c,FILE_INFO,,0,STRING,x", {4}, {}},
      {"c,UNKNOWN,0x1,,STRING,x", {4}, {}},
      {"c,file_info,,,STRING,x", {3}, {}},
      {"c, FILE_INFO ,,, STRING , x ", {}, {}},
      // Data types and data.
      {"c,,0x6040,0,UINT16,6", {6}, {}},
      {"c,,0x6040,0,UINT16,300", {6}, {}},
      {"c,,0x6040,0,,6", {6}, {}},
      {"c,CONTROL_PAUSE,,,UNSIGNED8,100", {8}, {}},
      {"c,FILE_INFO,,,UNSIGNED8,1", {8}, {}},
      {"c,CONTROL_PAUSE,,,UNSIGNED16,70000", {10}, {}},
      {"c,,0x6040,0,UNSIGNED8,300", {10}, {}},
      {"c,,0x6040,0,UNSIGNED16,$ID", {10}, {}},
      {"c,,0x6040,0,UNSIGNED16,$ID", {}, {}, 3},
      {"c,FILE_INFO,,,STRING,Node $ID", {10}, {}},
      {"c,CONTROL_SDO_READ,,,UNSIGNED8,256", {10}, {}},  // an error, so no warning
      // Warnings.
      {"c,CONTROL_LSSM,,,LSSMASTERRECORD,x", {}, {12, 13}},
      {"c,CONTROL_SDO_BUFFER,,,DOMAIN,x", {}, {12, 13}},
      {"c,CONTROL_SDO_BUFFER,,,UNSIGNED32,1", {}, {13}},
      {"c,CONTROL_SDO_BUFFER,,,REAL32,1.5", {}, {13}},
      {"c,CONTROL_WAIT_FOR,,,UNSIGNED8,1", {}, {13}},
      {"c,CONTROL_SDO_READ,,,UNSIGNED8,1", {}, {13}},
      {"c,,0x2000,1,DOMAIN,abc", {}, {12}},
      {"c,,0x2000,1,LSSMASTERRECORD,abc", {}, {12}},
      {"c,,0x2000,1,STRING,abc", {}, {}},
      {"c,,0x2000,1,DOMAIN,", {}, {12}},
  };
  for (const auto& c : cases)
    check(c);
}

TEST(RecordKind, DecidedInOrder) {
  // A record is skipped when it has no fields or a single field of whitespace. An empty single
  // field does not count as whitespace, and two blank fields already make a script line.
  EXPECT_EQ(record_kind({}), RecordKind::Skipped);
  EXPECT_EQ(record_kind({" \t"}), RecordKind::Skipped);
  EXPECT_EQ(record_kind({""}), RecordKind::ScriptLine);
  EXPECT_EQ(record_kind({" ", ""}), RecordKind::ScriptLine);
  EXPECT_EQ(record_kind({"#"}), RecordKind::Comment);
  // A comment may have any number of fields, here seven, since the field count is not looked at.
  EXPECT_EQ(record_kind({"#c", "", "", "", "", "", ""}), RecordKind::Comment);
  EXPECT_EQ(record_kind({" #c"}), RecordKind::ScriptLine);
  EXPECT_EQ(record_kind({"", "#"}), RecordKind::ScriptLine);
}

TEST(Validate, EveryCommandTakesItsOwnDatatypeOnly) {
  // CONTROL_SDO_BUFFER is left out because it is not tied to one data type: DOMAIN, UNSIGNED32 and
  // REAL32 all pass for it in the table above.
  const std::pair<const char*, const char*> commands[] = {
      {"FILE_INFO", "STRING"},
      {"FILE_VERSION", "STRING"},
      {"SETTING_NODE_ID", "UNSIGNED8"},
      {"SETTING_NODE_ID_ADD", "INTEGER8"},
      {"SETTING_B2B_TIMEOUT", "UNSIGNED16"},
      {"SETTING_RETRIES", "UNSIGNED8"},
      {"SETTING_SDO_TIMEOUT", "UNSIGNED16"},
      {"CONTROL_PAUSE", "UNSIGNED16"},
      {"CONTROL_WAIT_FOR", "UNSIGNED8"},
      {"CONTROL_NMT", "UNSIGNED16"},
      {"CONTROL_LSSM", "LSSMASTERRECORD"},
      {"CONTROL_SDO_READ", "UNSIGNED8"},
  };
  for (const auto& [command, type] : commands) {
    EXPECT_TRUE(COMMAND::contains(command));
    // The data "1" is valid for every type listed, so an error here could come only from the
    // pairing of command and type. Warnings are not checked, because some of these commands give
    // 13.
    const std::string good = std::string("c,") + command + ",,," + type + ",1";
    const ValidationResult ok = validate_text(good);
    EXPECT_TRUE(ok.errors.empty()) << good;
    // The wrong type must itself be a known word, or the line would give 6 instead of 8. UNSIGNED8
    // serves unless it is the right answer, and then UNSIGNED16 takes its place.
    const std::string other = std::string(type) == "UNSIGNED8" ? "UNSIGNED16" : "UNSIGNED8";
    const std::string bad = std::string("c,") + command + ",,," + other + ",1";
    EXPECT_EQ(validate_text(bad).errors, on_line_1({8})) << bad;
  }
  EXPECT_TRUE(COMMAND::contains("CONTROL_SDO_BUFFER"));
  EXPECT_FALSE(COMMAND::contains("control_pause"));
  EXPECT_FALSE(COMMAND::contains(""));
}

TEST(Validate, ParseFailuresPrintTheirLines) {
  {
    // Each block has its own Capture, so output from one step cannot leak into the expectations of
    // the next.
    Capture capture;
    // 300 is above the limit of 255. The fixed text goes to standard output and the detail to
    // standard error.
    validate_text("c,,0x6040,0,UNSIGNED8,300\n");
    EXPECT_EQ(capture.out(), "Failed on Exception\n");
    EXPECT_NE(capture.err(), "");
  }
  {
    Capture capture;
    // A missing node id is reported differently: its own text on standard output and nothing on
    // standard error.
    validate_text("c,,0x6040,0,UNSIGNED16,$ID\n");
    EXPECT_EQ(capture.out(), "Failed on $ID\n");
    EXPECT_EQ(capture.err(), "");
  }
  {
    Capture capture;  // a line that fails earlier never reaches the value parser
    // The first line stops at the unknown type word and the second at its five fields, so neither
    // the missing node id nor the data is looked at.
    validate_text("c,,0x6040,0,UINT16,$ID\nc,,0x6040,0,UNSIGNED16\n");
    EXPECT_EQ(capture.out(), "");
  }
}

TEST(Validate, LineNumbersCountRecordsAndListsKeepLineOrder) {
  const std::string script =
      "# header, ignored\n"                   // 1
      "\n"                                    // 2
      "c,CONTROL_WAIT_FOR,,,UNSIGNED8,1\n"    // 3: 13
      "\"two\nlines\",,0x6040,0,UINT16,6\n"   // 4 (spans two physical lines): 6
      "c,,0x6040,0,UNSIGNED16,6\n"            // 5
      "   \n"                                 // 6
      "c,CONTROL_LSSM,,,LSSMASTERRECORD,x\n"  // 7: 12, 13
      "bad\n"                                 // 8: 1
      "c,,0x2000,0,DOMAIN,\"a,b\"\n"          // 9: 12
      "c,,0x6040,0,UNSIGNED8,256\n";          // 10: 10
  Capture capture;
  const ValidationResult r = validate_text(script);
  // Skipped records and comments use up numbers, but a newline inside quotes does not: the record
  // spanning two physical lines is 4 and the next one is 5. Errors and warnings are kept in
  // separate lists, each in line order.
  EXPECT_EQ(r.errors, (std::vector<Finding>{{4, 6}, {8, 1}, {10, 10}}));
  EXPECT_EQ(r.warnings, (std::vector<Finding>{{3, 13}, {7, 12}, {7, 13}, {9, 12}}));
}

TEST(Validate, ChangesNoCount) {
  // The counter is a global that parse_error_code raises. Starting from 5 rather than 0 reveals a
  // reset as well as an increment.
  errors = 5;
  Capture capture;
  validate_text("bad\nc,,0x6040,0,UNSIGNED8,300\nc,CONTROL_WAIT_FOR,,,UNSIGNED8,1\n");
  EXPECT_EQ(errors, 5);
  // Other tests share the counter, so it is put back to zero.
  errors = 0;
}

// Supplies a small dictionary with the two shapes the key check must tell apart: a plain variable,
// reachable at subindex 0, and a record with subindexes 0 to 2.
class KeyCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    Object control;
    control.index = 0x6040;
    control.name = "ControlWord";
    control.type = ObjectType::Var;
    control.entries[0] = Variable{};
    control.entries[0].name = "ControlWord";
    dictionary_.add(control);

    Object identity;
    identity.index = 0x1018;
    identity.name = "Identity";
    identity.type = ObjectType::Record;
    // Three consecutive entries leave subindex 5 as a gap in an index that does exist.
    for (std::uint8_t sub : {0, 1, 2}) {
      Variable v;
      v.name = "Entry" + std::to_string(sub);
      identity.entries[sub] = v;
    }
    dictionary_.add(identity);
  }

  ObjectDictionary dictionary_;
};

TEST_F(KeyCheck, WarnsOnKeysMissingFromTheDictionary) {
  // Keys are compared at full width. Cut to 16 bits, 0x16040 would become 0x6040 and be found, and
  // subindex 256 cut to 8 bits would become 0. A missing key ends the checks for that line, so the
  // bad type UINT16 beside it gives no error. An empty subindex is still caught earlier, as error
  // 2.
  const LineCase cases[] = {
      {",,0x6040,0,UNSIGNED16,6", {}, {}},
      {",,24640,0,UNSIGNED16,6", {}, {}},
      {",,0x1018,0,UNSIGNED8,1", {}, {}},
      {",,0x1018,2,UNSIGNED32,1", {}, {}},
      {",,0x6041,0,UNSIGNED16,6", {}, {11}},
      {",,0x1018,5,UNSIGNED32,1", {}, {11}},
      {",,0x6040,1,UNSIGNED16,6", {}, {11}},   // no sub-entries: only subindex 0
      {",,0x16040,0,UNSIGNED16,6", {}, {11}},  // beyond 16 bits, not wrapped
      {",,-1,0,UNSIGNED8,1", {}, {11}},
      {",,0x6040,256,UNSIGNED8,1", {}, {11}},
      {",,0x1018,-1,UNSIGNED8,1", {}, {11}},
      {",,0x6041,0,UINT16,300", {}, {11}},  // data type and data not examined
      {",,0x6041,0,DOMAIN,x", {}, {11}},    // warning 11 stands alone
      {",,0x6041,0,UNSIGNED16,$ID", {}, {11}},
      {",,0x6040,0,UNSIGNED8,300", {10}, {}},
      {",,0x6040,0,DOMAIN,x", {}, {12}},
      {"c,FILE_INFO,,,STRING,x", {}, {}},  // commands have no key
      {"c,,0x6041,,UNSIGNED16,6", {2}, {}},
  };
  for (const auto& c : cases)
    check(c, &dictionary_);
}

TEST_F(KeyCheck, DoesNotRunWithoutADictionary) {
  // With the dictionary both of these lines give warning 11. Without one they have no findings,
  // although the second index is negative.
  check({",,0x6041,0,UNSIGNED16,6", {}, {}});
  check({",,-1,0,UNSIGNED8,1", {}, {}});
}

TEST(ParseErrorCode, TextsAndCount) {
  struct Case {
    int code;
    const char* text;
  };
  // Codes without a text of their own, 14 and -1 here, share the wording of 7.
  const Case cases[] = {
      {1, "Invalid line format - invalid number of tokens (6 expected)"},
      {2, "No command specified and either index or subindex is empty"},
      {3, "Specified command not recognized"},
      {4, "Command specified and either index or subindex is nonempty"},
      {5, "Index or subindex not a valid number"},
      {6, "Invalid datatype specified"},
      {7, "Unknown error"},
      {8, "Datatype does not match expected datatype for the given command"},
      {9, "No SDO response"},
      {10,
       "Data overflow, data not valid for given datatype, or use of $ID without specifying a "
       "desired ID"},
      {11, "Key not found, specified index/subindex pair not found in EDS object dictionary"},
      {12, "Datatype not implemented"},
      {13, "Command not implemented"},
      {14, "Unknown error"},
      {-1, "Unknown error"},
  };
  for (const auto& c : cases) {
    // Resetting before each call shows that one call adds exactly one, even for an unknown code.
    errors = 0;
    EXPECT_EQ(parse_error_code(c.code), c.text) << c.code;
    EXPECT_EQ(errors, 1) << c.code;
  }
  // Code 0 is the exception: asking for its text leaves the count as it was, so 3 must stay 3.
  errors = 3;
  EXPECT_EQ(parse_error_code(0), "No Error");
  EXPECT_EQ(errors, 3);
  errors = 0;
}

TEST(Printout, PrintsInVerboseModeOrWhenForced) {
  // The flag is a global shared with other tests, so its value is saved here and restored before
  // the expectations.
  const bool saved = verbose;
  Capture capture;
  verbose = false;
  printout("hidden");
  printout("forced", true);
  verbose = true;
  printout("shown");
  printout("shown too", true);
  verbose = saved;
  // Forcing a line in verbose mode does not print it twice, and each text gets its own newline.
  EXPECT_EQ(capture.out(), "forced\nshown\nshown too\n");
  EXPECT_EQ(capture.err(), "");
}

}  // namespace
}  // namespace canopen_runner
