// Import of EDS device description files (CiA 306).
#pragma once

#include <cstddef>
#include <istream>
#include <string>

#include "canopen/object_dictionary.hpp"

namespace vantle::canopen {

/// The largest EDS file read: real ones run to tens or hundreds of KiB.
inline constexpr std::size_t kMaxEdsFileSize = 4u << 20;

/// Reads an EDS file. Throws EdsError naming the file (and line, where one is
/// at fault) when it cannot be read, is not a regular file, is larger than
/// kMaxEdsFileSize or is malformed.
ObjectDictionary import_eds(const std::string& path);

/// Parses EDS text; `source` names it in error messages. Lines end at LF,
/// CR LF or a lone CR. Besides the form of each object, requires the objects
/// 0x1000, 0x1001 and 0x1018, a section for every object that the object
/// lists name, and PDO mapping counts (sub 0 of 0x1600-0x17FF, 0x1A00-0x1BFF)
/// from 0 to 64.
ObjectDictionary parse_eds(std::istream& in, const std::string& source);

}  // namespace vantle::canopen
