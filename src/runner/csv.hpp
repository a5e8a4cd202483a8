// Reads a configuration script into records of fields.
//
// The dialect: fields are separated by commas and records by line ends (LF,
// CR LF or CR). A field that begins with a double quote runs to the next
// double quote that is not doubled; inside it commas and line breaks belong to
// the field and "" stands for one quote; characters between the closing quote
// and the next comma are appended to the field. A quote anywhere else is an
// ordinary character, and blanks are part of the field. An empty line is a
// record with no fields; a quoted field left open at the end of the text ends
// there.
#pragma once

#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace canopen_runner {

using Record = std::vector<std::string>;

/// The records of a script's bytes, in reading order, so that record i + 1
/// is line i + 1 of the reports. The bytes are read as UTF-8: a leading byte
/// order mark is dropped and every ill-formed sequence becomes U+FFFD (see
/// repair_utf8), which keeps every comma, quote and line end in place. A line
/// break inside a quoted field is kept as one LF, whichever line end the file
/// uses.
std::vector<Record> parse_records(std::string_view bytes);

/// parse_records of everything that `in` holds from its current position.
std::vector<Record> read_records(std::istream& in);

}  // namespace canopen_runner
