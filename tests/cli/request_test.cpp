// vantle-cli's command line: what is a usage error (status 2, nothing
// touched), and what a good line asks for.
#include "cli/request.hpp"

#include <gtest/gtest.h>

#include "drive/test_modes.hpp"

namespace vantle::cli {
namespace {

// Checks what parse_request makes of a list of words: either a request to carry out, or a text
// with an exit status and the stream it belongs to. Most tests go through parse, whose lookup
// finds no variable, so settings in the developer's own shell cannot change a result. The last
// test hands in a lookup of its own to compare variables with options. Only the returned Parsed is
// examined.
const char* no_environment(const char*) {
  return nullptr;
}

// The words start after the program's name, so an empty list stands for a bare "vantle-cli".
Parsed parse(const std::vector<std::string>& args) {
  return parse_request(args, no_environment);
}

// Several rows sit right at a limit: nodes 0 and 128 enclose the CANopen range 1 to 127, and
// 0x10000 is 65536, one more than 16 bits hold. "nan" has rows of its own because every ordered
// comparison with it is false, so a range check alone can let it through.
TEST(CliRequest, UsageErrorsEndWithStatusTwoAndSayWhatIsWrong) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{}, "A subcommand is required"},
      {{"frobnicate"}, "unknown command \"frobnicate\""},
      {{"--node", "3", "frobnicate"}, "unknown command \"frobnicate\""},
      {{"set-id", "5"}, "set-id needs --node N"},
      {{"calibrate", "bias"}, "calibrate needs --node N or --all-nodes"},
      {{"calibrate", "bias", "--node", "3", "--all-nodes"}, "excludes"},
      {{"calibrate", "wiggle", "--node", "3"}, "wiggle"},
      {{"test", "velocity", "5", "--all-nodes"}, "--all-nodes is for calibrate only"},
      {{"test", "torque", "--node", "3"}, "test torque: VALUE is missing"},
      {{"test", "torque", "1.5", "--node", "3"}, "VALUE must be a whole number, not \"1.5\""},
      {{"test", "idle", "4", "--node", "3"}, "test idle takes no VALUE"},
      {{"--yes", "--no", "scan"}, "excludes"},
      {{"--simulate", "--port", "can1", "scan"}, "excludes"},
      {{"--simulate=3,x", "scan"}, "bad node list in --simulate=3,x"},
      {{"--node", "0", "test", "idle"}, "--node"},
      {{"--node", "128", "test", "idle"}, "--node"},
      {{"monitor", "--node", "3"}, "--seconds"},
      {{"monitor", "--node", "3", "--seconds", "nan"}, "not \"nan\""},
      {{"monitor", "--node", "3", "--seconds", "inf"}, "--seconds"},
      {{"monitor", "--node", "3", "--seconds", "1", "--csv", "--json"},
       "--csv and --json exclude each other"},
      {{"monitor", "--node", "3", "--seconds", "1", "--interval", "0"}, "--interval"},
      {{"monitor", "--node", "3", "--seconds", "1", "--interval", "nan"}, "not \"nan\""},
      {{"set-id", "five", "--node", "3"}, "NEW must be a whole number"},
      {{"--bootloader-code", "0x10000", "scan"}, "bad --bootloader-code"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Parsed p = parse(c.args);
    EXPECT_FALSE(p.request);
    EXPECT_EQ(p.exit_status, kExitUsage);
    EXPECT_TRUE(p.to_stderr);
    // Only a fragment has to match, so a message can be reworded around it; the whole text is
    // printed on failure.
    EXPECT_NE(p.text.find(c.says), std::string::npos) << p.text;
  }
}

TEST(CliRequest, HelpAndVersionGoToStandardOutputWithStatusZero) {
  const Parsed help = parse({"--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_FALSE(help.to_stderr);
  for (const char* word : {"scan", "set-id", "monitor", "test", "upload", "firmware", "calibrate",
                           "--json", "--yes", "Exit status"})
    EXPECT_NE(help.text.find(word), std::string::npos) << word;
  const Parsed version = parse({"--version"});
  EXPECT_EQ(version.exit_status, 0);
  // The expected name is exactly 27 characters long, 10 for "vantle-cli", a space and 16 for the
  // bracketed part, so whatever follows it is left open.
  EXPECT_EQ(version.text.substr(0, 27), "vantle-cli (vantle-utility)");
}

TEST(CliRequest, AGoodLineAsksForWhatItSays) {
  const Parsed a =
      parse({"--simulate=3,5", "--json", "--yes", "test", "position", "-90", "--node", "5"});
  // ASSERT, not EXPECT: the lines below dereference the request, which is empty when parsing
  // failed.
  ASSERT_TRUE(a.request) << a.text;
  EXPECT_EQ(a.request->command, Command::test);
  // test_mode is an index into kTestModes. Looking the entry up, instead of comparing a number,
  // keeps this check valid if the table is reordered.
  EXPECT_EQ(drive::kTestModes[a.request->test_mode].command, drive::Command::move);
  // "-90" starts with a dash like an option, yet has to arrive as the VALUE of the position test.
  EXPECT_EQ(a.request->test_value, -90);
  EXPECT_EQ(a.request->node, 5);
  EXPECT_TRUE(a.request->json);
  EXPECT_EQ(a.request->answers, Answers::yes);
  ASSERT_TRUE(a.request->bus);
  EXPECT_EQ(a.request->bus->sim_nodes, (std::vector<int>{3, 5}));

  // Options after the command, as the synopsis writes them; "--simulate="
  // is a bus without nodes, "--simulate" the default ones.
  const Parsed b = parse({"--simulate=", "calibrate", "all", "--all-nodes", "--no"});
  ASSERT_TRUE(b.request) << b.text;
  EXPECT_EQ(b.request->command, Command::calibrate);
  EXPECT_EQ(b.request->procedure, "all");
  EXPECT_TRUE(b.request->all_nodes);
  EXPECT_EQ(b.request->answers, Answers::no);
  ASSERT_TRUE(b.request->bus);
  EXPECT_TRUE(b.request->bus->sim_nodes.empty());
  const Parsed c = parse({"--simulate", "scan"});
  ASSERT_TRUE(c.request && c.request->bus);
  EXPECT_EQ(c.request->bus->sim_nodes, (std::vector<int>{3, 7}));

  const Parsed d = parse({"--port", "can2", "monitor", "--node", "7", "--seconds", "2.5", "--csv"});
  ASSERT_TRUE(d.request) << d.text;
  EXPECT_EQ(d.request->port, "can2");
  // A named port leaves bus unset; the simulated lines above are the ones that fill it.
  EXPECT_FALSE(d.request->bus);
  EXPECT_DOUBLE_EQ(d.request->seconds, 2.5);
  EXPECT_TRUE(d.request->csv);
  // An interval that was not given stays unset instead of taking a number, so later code can tell
  // the two apart.
  EXPECT_FALSE(d.request->interval);
  EXPECT_EQ(d.request->answers, Answers::ask);
  const Parsed e = parse({"monitor", "--node", "7", "--seconds", "2", "--interval", "0.5"});
  ASSERT_TRUE(e.request) << e.text;
  EXPECT_EQ(e.request->interval, 0.5);
}

TEST(CliRequest, FirmwareSettingsComeFromTheOptionElseTheEnvironment) {
  // Stands in for the environment: two names have values, and any other gives null, as getenv does
  // for an unset variable.
  auto env = [](const char* name) -> const char* {
    if (std::string(name) == "VANTLE_BOOTLOADER_CODE")
      return "0x1234";
    if (std::string(name) == "VANTLE_SCRIPT_INTERPRETER")
      return "python3 -u";
    return nullptr;
  };
  const Parsed from_env = parse_request({"firmware", "a.bin", "--node", "3"}, env);
  ASSERT_TRUE(from_env.request);
  EXPECT_EQ(from_env.request->bootloader_code, 0x1234);
  EXPECT_EQ(from_env.request->script_interpreter, "python3 -u");
  // The same lookup still offers both variables, so getting 17 and "sh" shows that the options
  // win. "17" has no prefix and is read as decimal; taken as hexadecimal it would be 23.
  const Parsed from_option = parse_request(
      {"firmware", "a.bin", "--node", "3", "--bootloader-code", "17", "--script-interpreter", "sh"},
      env);
  ASSERT_TRUE(from_option.request);
  EXPECT_EQ(from_option.request->bootloader_code, 17);
  EXPECT_EQ(from_option.request->script_interpreter, "sh");
}

}  // namespace
}  // namespace vantle::cli
