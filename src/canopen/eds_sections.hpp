// The text layer of an EDS file: its sections and their keys as written, each
// with the line it comes from. Shared by the EDS reader's source files only.
#pragma once

#include <cstdint>
#include <deque>
#include <istream>
#include <map>
#include <string>
#include <string_view>

namespace vantle::canopen::eds {

struct Key {
  std::string value;
  int line = 0;
};

struct Section {
  std::string name;  ///< as written
  int line = 0;
  std::map<std::string, Key> keys;  ///< by lower-case key name
  bool strict = false;              ///< a repeated key is an error
};

// What a section header addresses.
struct SectionKind {
  enum Kind { Other, Object, Sub, Names, Values } kind = Other;
  std::uint16_t index = 0;
  std::uint8_t subindex = 0;
};

std::string lower(std::string_view s);

// The lists of object indexes ([MandatoryObjects] and its kin), by their
// lower-case name.
bool is_object_list(const std::string& lower_name);

// Throws EdsError naming `source` and `line`.
[[noreturn]] void fail(const std::string& source, int line, const std::string& message);

// What the section [`name`] on `line` addresses; throws EdsError for a
// subindex beyond 0xFF.
SectionKind classify(const std::string& name, int line, const std::string& source);

// Every section of `in`, in file order; lines end at LF, CR LF or a lone CR.
// Throws EdsError on a malformed line, a key outside any section, a repeated
// object section or a key repeated where that is an error, or a read error.
std::deque<Section> read_sections(std::istream& in, const std::string& source);

}  // namespace vantle::canopen::eds
