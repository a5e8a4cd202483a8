// Where vantle-cli's lines go, and its progress line, which only a terminal
// gets.
#include "cli/console.hpp"

#include <gtest/gtest.h>

namespace vantle::cli {
namespace {

struct Output {
  std::string out, err;
};

template <typename F>
Output output_of(F&& action) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  action();
  Output o;
  o.err = testing::internal::GetCapturedStderr();
  o.out = testing::internal::GetCapturedStdout();
  return o;
}

TEST(CliConsole, LinesGoWhereTheCommandNeedsThemAndProgressOnlyToATerminal) {
  struct Case {
    Console::Lines lines;
    bool terminal;
    std::string out, err;
  } cases[] = {
      {Console::Lines::to_stdout, false, "line\nrow\n", "message\n"},
      {Console::Lines::to_stderr, false, "row\n", "line\nmessage\n"},
      {Console::Lines::kept, false, "row\n", ""},
      // On a terminal the busy text shows at once with its seconds, and is
      // cleared around every line and at the end.
      {Console::Lines::to_stdout, true, "line\nrow\n",
       "Ramping... 0 s\r\033[KRamping... 0 s\r\033[Kmessage\nRamping... 0 s\r\033[KRamping... 0 "
       "s\r\033[K"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.lines) * 2 + c.terminal);
    std::vector<std::string> kept;
    const Output o = output_of([&] {
      Console console(c.lines, c.terminal);
      console.busy("Ramping...");
      console.log("line");
      console.message("message");
      console.print("row");
      console.done();
      kept = console.lines();
    });
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(kept, std::vector<std::string>{"line"});
  }
}

}  // namespace
}  // namespace vantle::cli
