// The object dictionary of a device, as read from its EDS file.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "canopen/datatype.hpp"

namespace vantle::canopen {

enum class ObjectType : std::uint8_t {
  Null = 0x0,
  Domain = 0x2,
  DefType = 0x5,
  DefStruct = 0x6,
  Var = 0x7,
  Array = 0x8,
  Record = 0x9,
};

/// EDS AccessType.
enum class Access : std::uint8_t {
  ReadOnly,
  WriteOnly,
  ReadWrite,
  ReadWriteRead,
  ReadWriteWrite,
  Const
};
bool readable(Access a);
bool writable(Access a);

/// One addressable entry: a plain variable (subindex 0) or a sub-entry of an
/// array or record.
struct Variable {
  std::uint16_t index = 0;
  std::uint8_t subindex = 0;
  std::string name;       ///< ParameterName of the entry itself
  std::string full_name;  ///< "Record.Sub" for sub-entries, else the name
  DataType type = DataType::Unsigned8;
  Access access = Access::ReadWrite;
  std::string default_value;  ///< as written in the file; may hold $NODEID
  bool pdo_mappable = false;
};

struct Object {
  std::uint16_t index = 0;
  std::string name;
  ObjectType type = ObjectType::Var;
  std::map<std::uint8_t, Variable> entries;  ///< a Var has its one entry at 0
};

class ObjectDictionary {
 public:
  /// Adds an object, replacing one at the same index. Sets the index and
  /// subindex of its entries and fills in an empty full_name. Where two
  /// entries share a name, find(name) gives the one at the lower address.
  void add(Object object);

  /// nullptr when absent.
  const Object* object(std::uint16_t index) const;
  const Variable* find(std::uint16_t index, std::uint8_t subindex) const;
  /// By "Name" (a Var) or "Record.Sub"; exact, case-sensitive match.
  const Variable* find(std::string_view name) const;
  /// As find(name), but throws ObjectNotFoundError naming the object.
  const Variable& at(std::string_view name) const;

  const std::map<std::uint16_t, Object>& objects() const { return objects_; }

 private:
  std::map<std::uint16_t, Object> objects_;
  std::map<std::string, std::pair<std::uint16_t, std::uint8_t>, std::less<>> by_name_;
};

/// Evaluates an EDS number: decimal, "0x" hexadecimal or leading-zero octal,
/// optionally added to "$NODEID" in either order ("$NODEID+0x180",
/// "0x180 + $nodeid"). Throws ValueError.
std::int64_t eds_integer(std::string_view text, int node_id);

/// The value of a variable's DefaultValue for `node_id`, in its data type
/// (empty default: zero or empty bytes). Throws ValueError.
Value default_value(const Variable& v, int node_id);

}  // namespace vantle::canopen
