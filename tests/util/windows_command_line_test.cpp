// The command line Windows programs split back with their C runtime's rules.
#include "util/windows_command_line.hpp"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>
#endif

namespace vantle {
namespace {

TEST(WindowsCommandLine, EachArgumentIsQuotedOnlyAsMuchAsItNeeds) {
  const struct {
    std::wstring arg;
    std::wstring quoted;
  } cases[] = {
      {L"blhost", L"blhost"},
      {L"", L"\"\""},
      {L"two words", L"\"two words\""},
      {L"C:\\a\\b", L"C:\\a\\b"},                              // backslashes alone stay plain
      {L"C:\\Program Files\\", L"\"C:\\Program Files\\\\\""},  // doubled before the closing quote
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"a\\\"b", L"\"a\\\\\\\"b\""},  // backslash then quote: 2n+1 backslashes
      {L"tab\there", L"\"tab\there\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quote_windows_argument(c.arg), c.quoted);
  EXPECT_EQ(windows_command_line({L"blhost", L"-p", L"can0,5", L"write-memory", L"0x8000",
                                  L"C:\\fw dir\\image.bin"}),
            L"blhost -p can0,5 write-memory 0x8000 \"C:\\fw dir\\image.bin\"");
}

#if defined(_WIN32)
TEST(WindowsCommandLine, WindowsSplitsItBackIntoTheSameArguments) {
  const std::vector<std::wstring> args = {
      L"program", L"", L"a b", L"\"", L"\\\\server\\share\\", L"x\\\"y", L"end\\"};
  int n = 0;
  wchar_t** split = CommandLineToArgvW(windows_command_line(args).c_str(), &n);
  ASSERT_NE(split, nullptr);
  ASSERT_EQ(n, static_cast<int>(args.size()));
  for (int i = 0; i < n; ++i)
    EXPECT_EQ(split[i], args[static_cast<std::size_t>(i)]);
  LocalFree(split);
}
#endif

}  // namespace
}  // namespace vantle
