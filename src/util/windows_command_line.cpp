#include "util/windows_command_line.hpp"

namespace vantle {

std::wstring quote_windows_argument(std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
    return std::wstring(arg);
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are each doubled, and the quote escaped;
    // before anything else they stand as they are.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  // The closing quote follows: every backslash before it is doubled.
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

std::wstring windows_command_line(const std::vector<std::wstring>& args) {
  std::wstring line;
  for (const auto& arg : args) {
    if (!line.empty())
      line += L' ';
    line += quote_windows_argument(arg);
  }
  return line;
}

}  // namespace vantle
