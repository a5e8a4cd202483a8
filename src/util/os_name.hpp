// The operating system this program was built for, in the terms the device
// link uses to choose a CAN channel.
#pragma once

#include <string>

namespace vantle {

/// "linux", "windows", "macos" or "other".
inline std::string os_name() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "macos";
#elif defined(__linux__)
  return "linux";
#else
  return "other";
#endif
}

}  // namespace vantle
