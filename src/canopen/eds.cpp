#include "canopen/eds.hpp"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "canopen/errors.hpp"
#include "util/trim.hpp"

namespace vantle::canopen {

namespace {

using vantle::trim;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct Key {
  std::string value;
  int line = 0;
};

struct Section {
  std::string name;  ///< as written
  int line = 0;
  std::map<std::string, Key> keys;  ///< by lower-case key name
};

// What a section header addresses.
struct SectionKind {
  enum Kind { Other, Object, Sub, Names, Values } kind = Other;
  std::uint16_t index = 0;
  std::uint8_t subindex = 0;
};

class Parser {
 public:
  Parser(std::istream& in, const std::string& source) : in_(in), source_(source) {}

  ObjectDictionary run() {
    read_sections();
    return build();
  }

 private:
  [[noreturn]] void fail(int line, const std::string& message) const {
    throw EdsError(source_ + ":" + std::to_string(line) + ": " + message);
  }

  static std::optional<std::uint32_t> hex(std::string_view digits) {
    if (digits.empty())
      return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    if (ec != std::errc() || end != digits.data() + digits.size())
      return std::nullopt;
    return value;
  }

  SectionKind classify(const std::string& name, int line) const {
    SectionKind k;
    if (name.size() < 4)
      return k;
    const auto index = hex(std::string_view(name).substr(0, 4));
    if (!index)
      return k;
    k.index = static_cast<std::uint16_t>(*index);
    const std::string rest = lower(std::string_view(name).substr(4));
    if (rest.empty()) {
      k.kind = SectionKind::Object;
    } else if (rest.starts_with("sub")) {
      const auto sub = hex(std::string_view(rest).substr(3));
      if (!sub)
        return k;  // e.g. [1000Subject]: not an object section
      if (*sub > 0xFF)
        fail(line, "subindex out of range in [" + name + "]");
      k.kind = SectionKind::Sub;
      k.subindex = static_cast<std::uint8_t>(*sub);
    } else if (rest == "name") {
      k.kind = SectionKind::Names;
    } else if (rest == "value") {
      k.kind = SectionKind::Values;
    }
    return k;
  }

  void read_sections() {
    std::string raw;
    int line = 0;
    Section* current = nullptr;
    while (std::getline(in_, raw)) {
      ++line;
      std::string_view text(raw);
      if (line == 1 && text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
      text = trim(text);  // also drops the CR of CR LF line ends
      if (text.empty() || text.front() == ';' || text.front() == '#')
        continue;
      if (text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos)
          fail(line, "section header without ']'");
        const std::string_view after = trim(text.substr(close + 1));
        if (!after.empty() && after.front() != ';' && after.front() != '#') {
          fail(line, "unexpected text after section header");
        }
        const std::string name(trim(text.substr(1, close - 1)));
        if (name.empty())
          fail(line, "empty section name");
        current = &add_section(name, line);
        continue;
      }
      const std::size_t eq = text.find('=');
      if (eq == std::string_view::npos) {
        fail(line, "expected a [section], a key=value line or a comment");
      }
      const std::string key = lower(trim(text.substr(0, eq)));
      if (key.empty())
        fail(line, "key missing before '='");
      if (current == nullptr)
        fail(line, "key outside of any section");
      Key value{std::string(trim(text.substr(eq + 1))), line};
      auto [it, inserted] = current->keys.try_emplace(key, value);
      if (!inserted) {
        if (classify(current->name, current->line).kind != SectionKind::Other) {
          fail(line, "duplicate key " + std::string(trim(text.substr(0, eq))));
        }
        it->second = value;
      }
    }
    if (in_.bad())
      throw EdsError(source_ + ": read error");
  }

  Section& add_section(const std::string& name, int line) {
    const SectionKind k = classify(name, line);
    const std::string id = lower(name);
    if (k.kind != SectionKind::Other) {
      if (seen_.contains(id))
        fail(line, "duplicate section [" + name + "]");
      seen_.insert(id);
    }
    sections_.push_back(Section{name, line, {}});
    return sections_.back();
  }

  const Key* key(const Section& s, const char* name) const {
    auto it = s.keys.find(name);
    return it == s.keys.end() ? nullptr : &it->second;
  }

  std::int64_t number(const Key& k, const char* what) const {
    if (k.value.find('$') != std::string::npos)
      fail(k.line, std::string("bad ") + what);
    try {
      return eds_integer(k.value, 0);
    } catch (const ValueError& e) {
      fail(k.line, std::string("bad ") + what + ": " + e.what());
    }
  }

  std::int64_t number_or(const Section& s, const char* name, const char* what,
                         std::int64_t fallback) const {
    const Key* k = key(s, name);
    return k == nullptr ? fallback : number(*k, what);
  }

  DataType data_type(const Key& k) const {
    const std::int64_t code = number(k, "DataType");
    if (code < 0 || code > 0xFFFF || !is_known(static_cast<std::uint16_t>(code))) {
      fail(k.line, "unknown DataType " + k.value);
    }
    return static_cast<DataType>(code);
  }

  Access access(const Key& k) const {
    static const std::map<std::string, Access> kAccess = {
        {"ro", Access::ReadOnly},       {"wo", Access::WriteOnly},       {"rw", Access::ReadWrite},
        {"rwr", Access::ReadWriteRead}, {"rww", Access::ReadWriteWrite}, {"const", Access::Const},
    };
    auto it = kAccess.find(lower(k.value));
    if (it == kAccess.end())
      fail(k.line, "unknown AccessType " + k.value);
    return it->second;
  }

  std::string parameter_name(const Section& s) const {
    const Key* k = key(s, "parametername");
    if (k == nullptr || k->value.empty())
      fail(s.line, "ParameterName missing in [" + s.name + "]");
    return k->value;
  }

  // Checks that the default value can be read in the entry's type, so that a
  // faulty file is reported where the fault is.
  void check_default(const Variable& v, const Key* k) const {
    if (k == nullptr)
      return;
    try {
      (void)default_value(v, 1);
    } catch (const ValueError& e) {
      fail(k->line, "bad DefaultValue for " + v.full_name + ": " + e.what());
    }
  }

  // A plain variable or a sub-entry, from the keys of its own section.
  Variable variable(const Section& s, const std::string& record_name,
                    std::optional<DataType> fallback_type) const {
    Variable v;
    v.name = parameter_name(s);
    v.full_name = record_name.empty() ? v.name : record_name + "." + v.name;
    if (const Key* k = key(s, "datatype")) {
      v.type = data_type(*k);
    } else if (fallback_type) {
      v.type = *fallback_type;
    } else {
      fail(s.line, "DataType missing in [" + s.name + "]");
    }
    if (const Key* k = key(s, "accesstype"))
      v.access = access(*k);
    const Key* def = key(s, "defaultvalue");
    if (def != nullptr)
      v.default_value = def->value;
    v.pdo_mappable = number_or(s, "pdomapping", "PDOMapping", 0) != 0;
    check_default(v, def);
    return v;
  }

  // Entries of an array or record written in compact form: sub 0 holds the
  // count; the others share the object's type and take their names and
  // defaults from the [xxxxName] and [xxxxValue] sections where present.
  void compact_entries(Object& obj, const Section& s, std::int64_t count) {
    if (count < 0 || count > 0xFE)
      fail(key(s, "compactsubobj")->line, "bad CompactSubObj");
    const Key* type_key = key(s, "datatype");
    if (type_key == nullptr)
      fail(s.line, "DataType missing in [" + s.name + "]");
    Variable proto;
    proto.type = data_type(*type_key);
    if (const Key* k = key(s, "accesstype"))
      proto.access = access(*k);
    if (const Key* k = key(s, "defaultvalue"))
      proto.default_value = k->value;
    proto.pdo_mappable = number_or(s, "pdomapping", "PDOMapping", 0) != 0;

    Variable count_entry;
    count_entry.name = "NrOfObjects";
    count_entry.full_name = obj.name + "." + count_entry.name;
    count_entry.type = DataType::Unsigned8;
    count_entry.access = Access::ReadOnly;
    count_entry.default_value = std::to_string(count);
    obj.entries[0] = count_entry;

    const Section* names = extra_.contains({obj.index, SectionKind::Names})
                               ? extra_.at({obj.index, SectionKind::Names})
                               : nullptr;
    const Section* values = extra_.contains({obj.index, SectionKind::Values})
                                ? extra_.at({obj.index, SectionKind::Values})
                                : nullptr;
    for (std::int64_t sub = 1; sub <= count; ++sub) {
      Variable v = proto;
      const std::string n = std::to_string(sub);
      const Key* name_key = names != nullptr ? key(*names, n.c_str()) : nullptr;
      v.name = name_key != nullptr ? name_key->value : obj.name + n;
      v.full_name = obj.name + "." + v.name;
      const Key* value_key = values != nullptr ? key(*values, n.c_str()) : nullptr;
      if (value_key != nullptr)
        v.default_value = value_key->value;
      check_default(v, value_key != nullptr ? value_key : key(s, "defaultvalue"));
      obj.entries[static_cast<std::uint8_t>(sub)] = v;
    }
  }

  ObjectDictionary build() {
    std::map<std::uint16_t, const Section*> objects;
    std::map<std::uint16_t, std::map<std::uint8_t, const Section*>> subs;
    for (const Section& s : sections_) {
      const SectionKind k = classify(s.name, s.line);
      switch (k.kind) {
        case SectionKind::Object:
          objects[k.index] = &s;
          break;
        case SectionKind::Sub:
          subs[k.index][k.subindex] = &s;
          break;
        case SectionKind::Names:
        case SectionKind::Values:
          extra_[{k.index, k.kind}] = &s;
          break;
        case SectionKind::Other:
          break;
      }
    }
    for (const auto& [index, entries] : subs) {
      if (!objects.contains(index)) {
        const Section* first = entries.begin()->second;
        fail(first->line, "[" + first->name + "] has no object section");
      }
    }

    ObjectDictionary od;
    for (const auto& [index, s] : objects) {
      Object obj;
      obj.index = index;
      obj.name = parameter_name(*s);
      const std::int64_t type = number_or(*s, "objecttype", "ObjectType", 7);
      const auto own_subs = subs.find(index);
      const bool has_subs = own_subs != subs.end();
      switch (type) {
        case 0x0:  // NULL: no data
          continue;
        case 0x2:  // DOMAIN
        case 0x5:  // DEFTYPE
        case 0x7: {
          if (has_subs) {
            fail(own_subs->second.begin()->second->line,
                 "[" + own_subs->second.begin()->second->name + "] belongs to a plain variable");
          }
          obj.type = static_cast<ObjectType>(type);
          std::optional<DataType> fallback;
          if (type == 0x2)
            fallback = DataType::Domain;
          obj.entries[0] = variable(*s, "", fallback);
          break;
        }
        case 0x6:  // DEFSTRUCT
        case 0x8:
        case 0x9: {
          obj.type = static_cast<ObjectType>(type);
          const std::int64_t compact = number_or(*s, "compactsubobj", "CompactSubObj", 0);
          if (compact != 0) {
            compact_entries(obj, *s, compact);
            break;
          }
          if (has_subs) {
            for (const auto& [sub, sub_section] : own_subs->second) {
              obj.entries[sub] = variable(*sub_section, obj.name, std::nullopt);
            }
          }
          if (const Key* k = key(*s, "subnumber")) {
            const std::int64_t declared = number(*k, "SubNumber");
            if (declared != static_cast<std::int64_t>(obj.entries.size())) {
              fail(k->line, "SubNumber is " + std::to_string(declared) + " but " +
                                std::to_string(obj.entries.size()) +
                                " sub-entry sections are present");
            }
          }
          break;
        }
        default:
          fail(key(*s, "objecttype")->line, "unknown ObjectType " + key(*s, "objecttype")->value);
      }
      od.add(std::move(obj));
    }
    return od;
  }

  std::istream& in_;
  const std::string& source_;
  std::deque<Section> sections_;  // a deque keeps references valid as sections are added
  std::set<std::string> seen_;
  std::map<std::pair<std::uint16_t, SectionKind::Kind>, const Section*> extra_;
};

}  // namespace

ObjectDictionary parse_eds(std::istream& in, const std::string& source) {
  return Parser(in, source).run();
}

ObjectDictionary import_eds(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    throw EdsError("Cannot read EDS file " + path + ": " + std::strerror(EISDIR));
  }
  std::ifstream in(path);
  if (!in)
    throw EdsError("Cannot read EDS file " + path + ": " + std::strerror(errno));
  return parse_eds(in, path);
}

}  // namespace vantle::canopen
