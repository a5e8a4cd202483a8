// The few process calls the tests make that POSIX and Windows spell
// differently: the process ID and a fresh scratch folder (the environment:
// environment.hpp).
#pragma once

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace vantle::test {

inline long process_id() {
#if defined(_WIN32)
  return static_cast<long>(::_getpid());
#else
  return static_cast<long>(::getpid());
#endif
}

/// A new, empty folder under the system's temporary folder, named from
/// `prefix`, this process and a counter.
inline std::filesystem::path make_scratch_folder(const std::string& prefix) {
  static std::atomic<int> count{0};
  const auto base = std::filesystem::temp_directory_path();
  for (int tries = 0; tries < 1000; ++tries) {
    const auto folder =
        base / (prefix + "-" + std::to_string(process_id()) + "-" + std::to_string(count++));
    if (std::filesystem::create_directory(folder))
      return folder;
  }
  throw std::runtime_error("cannot make a scratch folder for " + prefix);
}

}  // namespace vantle::test
