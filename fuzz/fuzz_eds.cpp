// Fuzzes the EDS parser with whole files. Besides crashes, sanitizer reports
// and exceptions other than EdsError it traps on a broken guarantee of the
// result: an error that does not name the source, a dictionary without the
// mandatory objects, a PDO mapping count above 64 for some node ID, or a
// default value that the parser let through but that does not evaluate.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <variant>

#include "canopen/eds.hpp"
#include "canopen/errors.hpp"
#include "canopen/object_dictionary.hpp"
#include "quiet.hpp"

namespace co = vantle::canopen;

namespace {

constexpr const char* kSource = "fuzz.eds";

bool is_pdo_mapping(std::uint16_t index) {
  return (index >= 0x1600 && index <= 0x17FF) || (index >= 0x1A00 && index <= 0x1BFF);
}

bool count_in_range(const co::Variable& count, int node_id) {
  try {
    const co::Value v = co::default_value(count, node_id);
    if (const auto* u = std::get_if<std::uint64_t>(&v))
      return *u <= 64;
    if (const auto* i = std::get_if<std::int64_t>(&v))
      return *i >= 0 && *i <= 64;
  } catch (const co::ValueError&) {
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silence_output();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  co::ObjectDictionary od;
  try {
    od = co::parse_eds(in, kSource);
  } catch (const co::EdsError& e) {
    if (std::string(e.what()).rfind(std::string(kSource) + ":", 0) != 0)
      __builtin_trap();
    return 0;
  }
  for (const std::uint16_t index : {0x1000, 0x1001, 0x1018}) {
    if (od.object(index) == nullptr)
      __builtin_trap();
  }
  for (const auto& [index, object] : od.objects()) {
    for (const auto& [sub, entry] : object.entries) {
      if (entry.index != index || entry.subindex != sub)
        __builtin_trap();
      if (is_pdo_mapping(index) && sub == 0 &&
          (!count_in_range(entry, 1) || !count_in_range(entry, 127))) {
        __builtin_trap();
      }
      try {
        (void)co::default_value(entry, 1);
      } catch (const co::ValueError&) {
        __builtin_trap();
      }
    }
  }
  return 0;
}
