// The line each program writes first into the log: its name, version,
// arguments and bus, read back as they were.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "util/log_file.hpp"

namespace vantle {
namespace {

TEST(StartLine, NamesTheProgramItsArgumentsAndTheBus) {
  struct Case {
    std::vector<std::string> args;
    const char* bus;
    const char* want;
  };
  const Case cases[] = {
      {{"--json", "calibrate", "gain", "--node", "3"},
       "sim",
       "vantle-cli 1.1.3 started: --json calibrate gain --node 3; bus: sim"},
      {{}, "sim", "vantle-cli 1.1.3 started with no arguments; bus: sim"},
      {{"upload", "my script.csv"},
       "can0",
       R"(vantle-cli 1.1.3 started: upload "my script.csv"; bus: can0)"},
      {{"", "it's", R"(say "hi")", R"(C:\dir)"},
       "",
       R"(vantle-cli 1.1.3 started: "" "it's" "say \"hi\"" C:\dir; bus: "")"},
      {{"two\nlines", "a\tb", "bell\a", R"(back\ slash)"},
       "sim",
       R"(vantle-cli 1.1.3 started: "two\nlines" "a\tb" "bell\x07" "back\\ slash"; bus: sim)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(start_line("vantle-cli", "1.1.3", c.args, c.bus), c.want);
}

// Reads arguments back by the rule the header gives.
std::vector<std::string> read_back(std::string_view words) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < words.size()) {
    // Spaces only separate words, so an empty argument can come back only from a pair of quotes.
    if (words[i] == ' ') {
      ++i;
      continue;
    }
    std::string word;
    // A bare word is taken as it stands up to the next space; a backslash in it is not an escape.
    if (words[i] != '"') {
      while (i < words.size() && words[i] != ' ')
        word += words[i++];
      out.push_back(word);
      continue;
    }
    // Ends at the first quote mark that no backslash precedes: the escape branch steps over the
    // character after a backslash, so \" stays inside the word.
    for (++i; i < words.size() && words[i] != '"'; ++i) {
      if (words[i] != '\\') {
        word += words[i];
        continue;
      }
      switch (words[++i]) {
        case 'n':
          word += '\n';
          break;
        case 'r':
          word += '\r';
          break;
        case 't':
          word += '\t';
          break;
        case 'x':
          // Two hex digits follow the x: for \x07, "07" is read as 7. Moving on by 2 leaves i on
          // the last digit, and the loop's own step passes it.
          word += static_cast<char>(std::stoi(std::string(words.substr(i + 1, 2)), nullptr, 16));
          i += 2;
          break;
        default:
          // An escaped quote mark or backslash stands for itself.
          word += words[i];
      }
    }
    ++i;  // the closing quote
    out.push_back(word);
  }
  return out;
}

TEST(StartLine, ReadsBackAsTheArgumentsWereAndStaysOneLine) {
  // Chosen to confuse a reader: words that look like the line's own "; bus: " ending, quote marks
  // beside backslashes, control characters and bytes above 0x7f.
  const std::vector<std::string> args{
      "",           " ",     "my file.csv", "it's",      "\"",
      R"(a\b)",     R"(\")", "\"\\\"",      "x; bus: y", "3;",
      "two\nlines", "cr\r",  "\x01\x7f",    "--node=3",  "\xc3\xa9t\xc3\xa9"};
  const std::string line = start_line("vantle-utility", "1.1.3", args, "sim");
  EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  const std::string head = "vantle-utility 1.1.3 started: ";
  const std::string tail = "; bus: sim";
  ASSERT_EQ(line.rfind(head, 0), 0u) << line;
  // Keeps the head and tail from overlapping, so that the unsigned subtraction for the middle part
  // cannot wrap round.
  ASSERT_GE(line.size(), head.size() + tail.size());
  // The tail is cut off by its length from the end and not searched for, since the argument "x;
  // bus: y" would match too early.
  ASSERT_EQ(line.substr(line.size() - tail.size()), tail) << line;
  EXPECT_EQ(read_back(std::string_view(line).substr(head.size(),
                                                    line.size() - head.size() - tail.size())),
            args)
      << line;
}

}  // namespace
}  // namespace vantle
