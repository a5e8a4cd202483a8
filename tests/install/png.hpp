// The pixel size of a PNG picture, from its header.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace vantle::test {

/// "WIDTHxHEIGHT", as the icon theme names its size folders.
inline std::string png_size(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char header[24] = {};
  if (!in.read(reinterpret_cast<char*>(header), sizeof header) || header[1] != 'P' ||
      header[12] != 'I' || header[13] != 'H' || header[14] != 'D' || header[15] != 'R')
    throw std::runtime_error(path.string() + " is not a PNG picture");
  auto be32 = [&](int at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
      v = v << 8 | header[at + i];
    return v;
  };
  return std::to_string(be32(16)) + "x" + std::to_string(be32(20));
}

}  // namespace vantle::test
