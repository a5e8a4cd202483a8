// A path from UTF-8 text. std::filesystem::path reads a char string in the
// system's narrow encoding, which on Windows is the ANSI code page; our
// texts (arguments, settings, dialog results) are UTF-8, so they become paths
// through here, and path::string() gives UTF-8 back on every system.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vantle {

inline std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace vantle
