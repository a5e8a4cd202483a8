// Fuzzes the script reader and the validator with whole scripts, half of the
// runs with a node ID and a small object dictionary. Besides crashes and
// sanitizer reports it traps on a broken guarantee of the result: lines out of
// order or beyond the last record, two errors on a line, or warnings on a
// line that has an error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "canopen/object_dictionary.hpp"
#include "quiet.hpp"
#include "runner/csv.hpp"
#include "runner/validate.hpp"

using namespace canopen_runner;

namespace {

vantle::canopen::ObjectDictionary make_dictionary() {
  vantle::canopen::ObjectDictionary od;
  vantle::canopen::Object var;
  var.index = 0x6040;
  var.name = "ControlWord";
  var.entries[0].name = "ControlWord";
  od.add(var);
  vantle::canopen::Object record;
  record.index = 0x1018;
  record.name = "Identity";
  record.type = vantle::canopen::ObjectType::Record;
  record.entries[0].name = "Count";
  record.entries[1].name = "Vendor";
  od.add(record);
  return od;
}

bool in_line_order(const std::vector<Finding>& list) {
  for (std::size_t i = 1; i < list.size(); ++i) {
    if (list[i].line < list[i - 1].line)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silence_output();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const vantle::canopen::ObjectDictionary dictionary = make_dictionary();
  const std::string_view script(reinterpret_cast<const char*>(data), size);
  const auto records = parse_records(script);
  const bool with_context = size % 2 == 0;
  const ValidationResult r =
      validate(records, with_context ? 5 : -1, with_context ? &dictionary : nullptr);

  const int last_line = static_cast<int>(records.size());
  if (!in_line_order(r.errors) || !in_line_order(r.warnings))
    __builtin_trap();
  for (std::size_t i = 0; i < r.errors.size(); ++i) {
    if (r.errors[i].line < 1 || r.errors[i].line > last_line)
      __builtin_trap();
    if (i > 0 && r.errors[i].line == r.errors[i - 1].line)
      __builtin_trap();
  }
  for (const Finding& w : r.warnings) {
    if (w.line < 1 || w.line > last_line)
      __builtin_trap();
    for (const Finding& e : r.errors) {
      if (e.line == w.line)
        __builtin_trap();
    }
  }
  return 0;
}
