/*
 * Classifies the records of a script and checks its script lines field by field, stopping a line
 * at its first error. validate() and line_error() share check_line(), so they agree on a line when
 * given the same node id and dictionary. The shared error count changes only in
 * parse_error_code(), when a code is turned into text.
 */
#include "runner/validate.hpp"

#include <optional>

#include "canopen/object_dictionary.hpp"
#include "runner/command.hpp"
#include "runner/datatype.hpp"
#include "runner/state.hpp"
#include "runner/text.hpp"
#include "runner/value.hpp"

namespace canopen_runner {
namespace {

bool in_range(const mpz_class& v, unsigned long max) {
  return sgn(v) >= 0 && v <= max;
}

// The range check must come first: the casts would cut an index of 0x11000 to 0x1000 and look up a
// different object.
bool key_found(const vantle::canopen::ObjectDictionary& dictionary, const mpz_class& index,
               const mpz_class& subindex) {
  if (!in_range(index, 0xFFFF) || !in_range(subindex, 0xFF))
    return false;
  const auto i = static_cast<std::uint16_t>(index.get_ui());
  const auto s = static_cast<std::uint8_t>(subindex.get_ui());
  if (dictionary.object(i) == nullptr)
    return false;
  return s == 0 || dictionary.find(i, s) != nullptr;
}

// The outcome of one script line: an error code, or warnings.
struct LineResult {
  std::optional<int> error;
  std::vector<int> warnings;
};

// The first failing check returns, so the order here decides which code a line gets: seven fields
// give code 1 even if the data is bad too. The first field counts towards the six but is not
// examined.
LineResult check_line(const Record& record, int node_id,
                      const vantle::canopen::ObjectDictionary* dictionary) {
  if (record.size() != 6)
    return {code::kTokenCount, {}};
  const std::string_view command = trim(record[1]);
  const std::string_view index = trim(record[2]);
  const std::string_view subindex = trim(record[3]);
  const std::string_view datatype = trim(record[4]);
  const std::string_view data = trim(record[5]);

  std::optional<COMMAND::Value> cmd;
  if (command.empty()) {
    if (index.empty() || subindex.empty())
      return {code::kMissingAddress, {}};
    const auto i = parse_int(index);
    const auto s = parse_int(subindex);
    if (!i || !s)
      return {code::kBadAddress, {}};
    // A missing key ends the check with a warning and no error, so line_error() reports none and
    // the datatype and data of this line are not examined.
    if (dictionary && !key_found(*dictionary, *i, *s)) {
      return {std::nullopt, {code::kKeyNotFound}};
    }
  } else {
    if (!index.empty() || !subindex.empty())
      return {code::kAddressWithCommand, {}};
    cmd = COMMAND::from_word(command);
    if (!cmd)
      return {code::kUnknownCommand, {}};
  }

  const auto type = DATATYPE::from_word(datatype);
  if (!type)
    return {code::kUnknownDatatype, {}};
  if (cmd) {
    const auto required = COMMAND::required_datatype(*cmd);
    if (required && *required != *type)
      return {code::kDatatypeMismatch, {}};
  }
  // Runs the real conversion and drops the value; what parse_data() prints on failure still
  // appears.
  if (!parse_data(datatype, data, node_id))
    return {code::kBadData, {}};

  LineResult result;
  if (*type == DATATYPE::LSSMASTERRECORD || *type == DATATYPE::DOMAIN) {
    result.warnings.push_back(code::kDatatypeNotImplemented);
  }
  if (cmd && !COMMAND::implemented(*cmd))
    result.warnings.push_back(code::kCommandNotImplemented);
  return result;
}

}  // namespace

RecordKind record_kind(const Record& record) {
  if (record.empty())
    return RecordKind::Skipped;
  if (record.size() == 1 && !record[0].empty() && is_blank(record[0]))
    return RecordKind::Skipped;
  // Tested before the fields are counted, so a comment may contain commas. With a blank before the
  // "#" the record is a script line and is checked as one.
  if (!record[0].empty() && record[0][0] == '#')
    return RecordKind::Comment;
  return RecordKind::ScriptLine;
}

std::optional<int> line_error(const Record& record, int node_id,
                              const vantle::canopen::ObjectDictionary* dictionary) {
  return check_line(record, node_id, dictionary).error;
}

ValidationResult validate(const std::vector<Record>& records, int node_id,
                          const vantle::canopen::ObjectDictionary* dictionary) {
  ValidationResult result;
  int line = 0;
  for (const Record& record : records) {
    ++line;
    if (record_kind(record) != RecordKind::ScriptLine)
      continue;
    const LineResult checked = check_line(record, node_id, dictionary);
    if (checked.error)
      result.errors.push_back({line, *checked.error});
    for (const int w : checked.warnings)
      result.warnings.push_back({line, w});
  }
  return result;
}

std::string_view parse_error_code(int code) {
  // Counts on each call, for warnings and unknown codes too, so fetch the text once per printed
  // finding. The parameter does not hide the namespace `code`, because lookup of a name before ::
  // ignores variables.
  if (code != code::kNoError)
    ++errors;
  switch (code) {
    case code::kNoError:
      return "No Error";
    case code::kTokenCount:
      return "Invalid line format - invalid number of tokens (6 expected)";
    case code::kMissingAddress:
      return "No command specified and either index or subindex is empty";
    case code::kUnknownCommand:
      return "Specified command not recognized";
    case code::kAddressWithCommand:
      return "Command specified and either index or subindex is nonempty";
    case code::kBadAddress:
      return "Index or subindex not a valid number";
    case code::kUnknownDatatype:
      return "Invalid datatype specified";
    case code::kDatatypeMismatch:
      return "Datatype does not match expected datatype for the given command";
    case code::kNoSdoResponse:
      return "No SDO response";
    case code::kBadData:
      return "Data overflow, data not valid for given datatype, or use of $ID without "
             "specifying a desired ID";
    case code::kKeyNotFound:
      return "Key not found, specified index/subindex pair not found in EDS object dictionary";
    case code::kDatatypeNotImplemented:
      return "Datatype not implemented";
    case code::kCommandNotImplemented:
      return "Command not implemented";
    default:
      return "Unknown error";
  }
}

}  // namespace canopen_runner
