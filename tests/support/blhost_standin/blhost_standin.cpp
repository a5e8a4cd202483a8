// Stands in for blhost in the firmware tests on Windows: appends its
// arguments to the file VANTLE_BLHOST_RECORD names, one line per run, TAB
// between arguments (so an argument with blanks stays visibly one), in
// UTF-8; then exits with VANTLE_BLHOST_EXIT, or 0.
#include <windows.h>
// shellapi.h needs windows.h before it.
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <optional>
#include <string>

#include "util/windows_text.hpp"

namespace {

// Exit codes of its own faults, apart from any a test asks for.
constexpr int kNoRecord = 120;
constexpr int kBadExitCode = 121;

std::optional<std::wstring> variable(const wchar_t* name) {
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0)
    return std::nullopt;
  std::wstring value(size, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), size));
  return value;
}

}  // namespace

int main() {
  // The wide command line: the narrow argv would hold the ANSI code page's
  // version of a path, not the one the caller gave.
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) {
    std::fputs("blhost stand-in: cannot read the command line\n", stderr);
    return kNoRecord;
  }
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1)
      line += '\t';
    line += vantle::narrow(argv[i]);
  }
  line += '\n';
  LocalFree(argv);

  const auto record = variable(L"VANTLE_BLHOST_RECORD");
  if (!record || record->empty()) {
    std::fputs("blhost stand-in: VANTLE_BLHOST_RECORD is not set\n", stderr);
    return kNoRecord;
  }
  FILE* out = _wfopen(record->c_str(), L"ab");
  if (!out || std::fwrite(line.data(), 1, line.size(), out) != line.size() ||
      std::fclose(out) != 0) {
    std::fprintf(stderr, "blhost stand-in: cannot append to %s\n", vantle::narrow(*record).c_str());
    return kNoRecord;
  }

  const auto code = variable(L"VANTLE_BLHOST_EXIT");
  if (!code)
    return 0;
  wchar_t* end = nullptr;
  const long value = std::wcstol(code->c_str(), &end, 10);
  if (code->empty() || *end != L'\0') {
    std::fprintf(stderr, "blhost stand-in: VANTLE_BLHOST_EXIT is not a whole number: %s\n",
                 vantle::narrow(*code).c_str());
    return kBadExitCode;
  }
  return static_cast<int>(value);
}
