// Import of EDS device description files (CiA 306).
#pragma once

#include <istream>
#include <string>

#include "canopen/object_dictionary.hpp"

namespace vantle::canopen {

/// Reads an EDS file. Throws EdsError naming the file (and line, where one is
/// at fault) when it cannot be read or is malformed.
ObjectDictionary import_eds(const std::string& path);

/// Parses EDS text; `source` names it in error messages.
ObjectDictionary parse_eds(std::istream& in, const std::string& source);

}  // namespace vantle::canopen
