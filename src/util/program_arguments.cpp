#include "util/program_arguments.hpp"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <cstdio>

#include "util/windows_text.hpp"
#endif

namespace vantle {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
#if defined(_WIN32)
  int n = 0;
  if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n)) {
    std::vector<std::string> args;
    for (int i = 0; i < n; ++i)
      args.push_back(narrow(wide[i]));
    LocalFree(wide);
    if (n == argc)
      return args;
  }
#endif
  return std::vector<std::string>(argv, argv + argc);
}

void use_binary_standard_streams() {
#if defined(_WIN32)
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
}

}  // namespace vantle
