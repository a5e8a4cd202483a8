/*
 * Finds data files by trying the name as given and then the installed folder, which is derived
 * from the running program's location. An empty path is the common sign for "not known" between
 * these steps, and a failed lookup leads to the next choice.
 */
#include "util/data_folder.hpp"

#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace vantle {

namespace fs = std::filesystem;

fs::path program_folder() {
#if defined(__linux__)
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (!ec)
    return program.parent_path();
#elif defined(_WIN32)
  std::wstring program(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
    if (n == 0)
      break;
    // A result equal to the buffer size means the path was cut off, so the buffer doubles, from
    // 260 to 520 characters for instance, and the call is repeated.
    if (n < program.size()) {
      program.resize(n);
      return fs::path(program).parent_path();
    }
    program.resize(program.size() * 2);
  }
#endif
  return {};
}

fs::path installed_data_folder() {
  std::error_code ec;
  fs::path folder = program_folder();
#if defined(_WIN32)
  // The installed tree keeps vantle4.eds and images\ beside the programs.
  if (folder.empty())
    return {};
#else
  if (!folder.empty())
    folder = (folder / VANTLE_DATA_FROM_BINDIR).lexically_normal();
#endif
  if (folder.empty())
    folder = VANTLE_DATA_DIR_FULL;
  if (!fs::is_directory(folder, ec))
    return {};
  return folder;
}

std::string find_data(const std::string& name, const std::vector<fs::path>& folders) {
  std::error_code ec;
  const fs::path given(name);
  if (given.empty() || given.is_absolute() || fs::exists(given, ec))
    return name;
  for (const auto& folder : folders) {
    // An absent installed folder arrives here as an empty path; joining it would only test the
    // working directory again.
    if (folder.empty())
      continue;
    const fs::path there = folder / given;
    if (fs::exists(there, ec))
      return there.string();
  }
  return name;
}

std::string data_path(const std::string& name) {
  // Looked up once: the program does not move while it runs.
  static const fs::path folder = installed_data_folder();
  return find_data(name, {folder});
}

}  // namespace vantle
