// A Windows command line from an argument vector. Windows hands a program
// one string, which its C runtime splits again by fixed rules (blanks end an
// argument outside quotes; backslashes are plain unless a quote follows).
// Built on every system, so that the rules are tested everywhere.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantle {

/// `arg` as one argument of a command line: as it is when it holds no blank,
/// tab, newline or quote and is not empty; else in quotes, with each quote
/// and the backslashes before it escaped.
std::wstring quote_windows_argument(std::wstring_view arg);

/// The arguments quoted and joined by blanks.
std::wstring windows_command_line(const std::vector<std::wstring>& args);

}  // namespace vantle
