/*
 * Turns EDS text into an ObjectDictionary and refuses text whose parts contradict one another. The
 * reader first yields sections; build() then sorts them by the address in their headers and makes
 * the objects, and the checks that follow compare the object lists and the mandatory indexes with
 * the result. Between these steps the sections stay in one container that the lookup maps point
 * into, so it must be filled before build() and left unchanged afterwards. import_eds() adds the
 * file access in front: it loads the text under a size limit and hands it on with the path as the
 * name used in messages.
 */
#include "canopen/eds.hpp"

#include <charconv>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <variant>

#include "canopen/eds_sections.hpp"
#include "canopen/errors.hpp"
#include "util/bounded_file.hpp"

namespace vantle::canopen {

namespace {

using eds::is_object_list;
using eds::Key;
using eds::lower;
using eds::Section;
using eds::SectionKind;

// Objects every device describes (device type, error register, identity).
constexpr std::uint16_t kMandatory[] = {0x1000, 0x1001, 0x1018};

// No PDO can map more entries than it has bits.
constexpr std::int64_t kMaxMapped = 64;

bool is_pdo_mapping(std::uint16_t index) {
  return (index >= 0x1600 && index <= 0x17FF) || (index >= 0x1A00 && index <= 0x1BFF);
}

// Holds the state of a single parse. The stream and the source name are kept as references, so
// both must outlive the parser. It is meant for one run(): a second would replace the sections
// while the maps still held pointers to the old ones.
class Parser {
 public:
  Parser(std::istream& in, const std::string& source) : in_(in), source_(source) {}

  ObjectDictionary run() {
    sections_ = eds::read_sections(in_, source_);
    ObjectDictionary od = build();
    // Must follow build(), which fills objects_; before that every listed index would look
    // undescribed.
    check_object_lists();
    // Looks in the finished dictionary and not among the sections: a mandatory object written with
    // ObjectType 0 has a section but was not added, so it is refused here.
    for (const std::uint16_t index : kMandatory) {
      if (od.object(index) == nullptr)
        throw EdsError(source_ + ": mandatory object " + object_index_text(index) + " is missing");
    }
    return od;
  }

 private:
  [[noreturn]] void fail(int line, const std::string& message) const {
    eds::fail(source_, line, message);
  }

  // `name` must be given in lower case, the form in which the reader stores keys. A null result
  // means the key is absent; a key with an empty value is still found.
  const Key* key(const Section& s, const char* name) const {
    auto it = s.keys.find(name);
    return it == s.keys.end() ? nullptr : &it->second;
  }

  std::int64_t number(const Key& k, const char* what) const {
    // Numbers that shape the dictionary, such as types and counts, must not depend on the node ID,
    // so a value like "$NODEID+1" is refused before it is evaluated.
    if (k.value.find('$') != std::string::npos)
      fail(k.line, std::string("bad ") + what);
    try {
      return eds_integer(k.value, 0);
    } catch (const ValueError& e) {
      fail(k.line, std::string("bad ") + what + ": " + e.what());
    }
  }

  // The fallback stands in for an absent key alone. A key that is present but unreadable fails in
  // number() and does not quietly take the fallback.
  std::int64_t number_or(const Section& s, const char* name, const char* what,
                         std::int64_t fallback) const {
    const Key* k = key(s, name);
    return k == nullptr ? fallback : number(*k, what);
  }

  DataType data_type(const Key& k) const {
    const std::int64_t code = number(k, "DataType");
    // The range is tested before the cast to 16 bits. Without that, 0x10007 would be cut to 0x0007
    // and could pass for a known type.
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
    // The value is lowered first, so "RW" and "rw" both match; new entries in the table need
    // lower-case names.
    auto it = kAccess.find(lower(k.value));
    if (it == kAccess.end())
      fail(k.line, "unknown AccessType " + k.value);
    return it->second;
  }

  std::string parameter_name(const Section& s) const {
    const Key* k = key(s, "parametername");
    // Missing and empty names are both refused. The header's line is reported because there may be
    // no key to point at.
    if (k == nullptr || k->value.empty())
      fail(s.line, "ParameterName missing in [" + s.name + "]");
    return k->value;
  }

  // Checks that the default value can be read in the entry's type, so that a
  // faulty file is reported where the fault is.
  void check_default(const Variable& v, const Key* k) const {
    // With no key there is no text from the file to test, and no line to report.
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
    // A DataType key wins over the fallback. Without either the section is refused, because the
    // default value could not be read without a type.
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
    // Comes after the type and default have been set, since default_value() works from the
    // variable. The key is passed along for its line number.
    check_default(v, def);
    return v;
  }

  // Entries of an array or record written in compact form: sub 0 holds the
  // count; the others share the object's type and take their names and
  // defaults from the [xxxxName] and [xxxxValue] sections where present.
  void compact_entries(Object& obj, const Section& s, std::int64_t count) {
    // The upper limit keeps the subindexes within 1 to 0xFE, so the cast to 8 bits further down
    // loses nothing. The key looked up for the message exists: the caller gets here with a nonzero
    // count, which can have come from nowhere else.
    if (count < 0 || count > 0xFE)
      fail(key(s, "compactsubobj")->line, "bad CompactSubObj");
    const Key* type_key = key(s, "datatype");
    if (type_key == nullptr)
      fail(s.line, "DataType missing in [" + s.name + "]");
    // Holds what the entries have in common. It is read once from the object's section and copied
    // for each subindex, where name and default may then be replaced.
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
    // Sub 0 is made from the count and not read from a section. CompactSubObj=3 gives entries 0 to
    // 3, with "3" as the default of sub 0.
    obj.entries[0] = count_entry;

    const Section* names = extra_.contains({obj.index, SectionKind::Names})
                               ? extra_.at({obj.index, SectionKind::Names})
                               : nullptr;
    const Section* values = extra_.contains({obj.index, SectionKind::Values})
                                ? extra_.at({obj.index, SectionKind::Values})
                                : nullptr;
    // The keys of both extra sections are plain decimal subindexes, so sub 10 is looked up as "10"
    // and not as "0A". `sub` is wider than the stored subindex, which lets the loop end normally
    // at the highest count.
    for (std::int64_t sub = 1; sub <= count; ++sub) {
      Variable v = proto;
      const std::string n = std::to_string(sub);
      const Key* name_key = names != nullptr ? key(*names, n.c_str()) : nullptr;
      // Without a name of its own an entry gets the object's name plus its number: sub 2 of
      // "Limit" becomes "Limit2", with the full name "Limit.Limit2".
      v.name = name_key != nullptr ? name_key->value : obj.name + n;
      v.full_name = obj.name + "." + v.name;
      const Key* value_key = values != nullptr ? key(*values, n.c_str()) : nullptr;
      if (value_key != nullptr)
        v.default_value = value_key->value;
      // Passes the key the default really came from, so an error points at the value section's
      // line or at the object's own DefaultValue. If neither exists, nothing is checked.
      check_default(v, value_key != nullptr ? value_key : key(s, "defaultvalue"));
      obj.entries[static_cast<std::uint8_t>(sub)] = v;
    }
  }

  ObjectDictionary build() {
    std::map<std::uint16_t, const Section*>& objects = objects_;
    std::map<std::uint16_t, std::map<std::uint8_t, const Section*>> subs;
    // Sections are sorted by address before any object is made, because a file may list them in
    // any order: a sub-entry or a value section can stand ahead of its object.
    for (const Section& s : sections_) {
      const SectionKind k = eds::classify(s.name, s.line, source_);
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
    // A sub-entry without an object section would otherwise be dropped silently. The map is
    // ordered, so the message names the lowest subindex; begin() is valid because an index enters
    // `subs` together with its first entry.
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
      // An absent ObjectType counts as 7, a plain variable.
      const std::int64_t type = number_or(*s, "objecttype", "ObjectType", 7);
      const auto own_subs = subs.find(index);
      const bool has_subs = own_subs != subs.end();
      int count_line = s->line;  // where sub 0's value is written
      switch (type) {
        case 0x0:  // NULL: no data
          // Continues the loop over the objects, so od.add() is skipped. The section stays in
          // objects_, and an object list may therefore still name this index.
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
          // A DOMAIN may leave out DataType; the other two types handled here must state it.
          if (type == 0x2)
            fallback = DataType::Domain;
          // A plain variable is stored as sub 0. The empty record name makes its full name the
          // bare ParameterName.
          obj.entries[0] = variable(*s, "", fallback);
          count_line = value_line(*s);
          break;
        }
        case 0x6:  // DEFSTRUCT
        case 0x8:
        case 0x9: {
          obj.type = static_cast<ObjectType>(type);
          // Zero means the same as an absent key: the entries are then taken from their own
          // sections.
          const std::int64_t compact = number_or(*s, "compactsubobj", "CompactSubObj", 0);
          if (compact != 0) {
            compact_entries(obj, *s, compact);
            count_line = key(*s, "compactsubobj")->line;
            break;
          }
          if (has_subs) {
            for (const auto& [sub, sub_section] : own_subs->second) {
              obj.entries[sub] = variable(*sub_section, obj.name, std::nullopt);
            }
            if (const auto zero = own_subs->second.find(0); zero != own_subs->second.end())
              count_line = value_line(*zero->second);
          }
          if (const Key* k = key(*s, "subnumber")) {
            const std::int64_t declared = number(*k, "SubNumber");
            // SubNumber is compared with how many entries exist, sub 0 included, and not with the
            // highest subindex. Subs 0, 1 and 5 need SubNumber=3.
            if (declared != static_cast<std::int64_t>(obj.entries.size())) {
              fail(k->line, "SubNumber is " + std::to_string(declared) + " but " +
                                std::to_string(obj.entries.size()) +
                                " sub-entry sections are present");
            }
          }
          break;
        }
        default:
          // The key can be dereferenced without a test: an absent one would have given 7, which
          // has its own case.
          fail(key(*s, "objecttype")->line, "unknown ObjectType " + key(*s, "objecttype")->value);
      }
      // Must come before the object is moved into the dictionary, as the check reads its entries.
      if (is_pdo_mapping(index))
        check_mapping_count(obj, count_line);
      od.add(std::move(obj));
    }
    return od;
  }

  // Gives the line of the written default or, where there is none, the section header, so that a
  // complaint about a count always has a line to name.
  int value_line(const Section& s) const {
    const Key* k = key(s, "defaultvalue");
    return k != nullptr ? k->line : s.line;
  }

  // The simulator and the PDO code walk sub 1 to the count: a count beyond
  // what a PDO can hold is refused here, for every node ID $NODEID may take.
  void check_mapping_count(const Object& obj, int line) const {
    // Without a sub 0 there is no count to check.
    const auto zero = obj.entries.find(0);
    if (zero == obj.entries.end())
      return;
    // Tries both ends of the node ID range, since a count that fits one node may not fit another.
    // A default of "$NODEID" gives 1 for node 1, which passes, but 127 for node 127, which is
    // refused.
    for (const int node_id : {1, 127}) {
      // Starts at a refused value, so a default that throws or yields something other than an
      // integer fails the test below without a branch of its own.
      std::int64_t count = -1;
      try {
        const Value v = default_value(zero->second, node_id);
        // An unsigned value above the limit is replaced by 65 before it becomes signed. It then
        // stays in range and still fails the test.
        if (const auto* u = std::get_if<std::uint64_t>(&v))
          count = *u > static_cast<std::uint64_t>(kMaxMapped) ? kMaxMapped + 1
                                                              : static_cast<std::int64_t>(*u);
        else if (const auto* i = std::get_if<std::int64_t>(&v))
          count = *i;
      } catch (const ValueError&) {
        // out of its type's range for this node ID: refused below
      }
      if (count < 0 || count > kMaxMapped) {
        fail(line, "PDO mapping count of " + obj.name + " must be 0 to " +
                       std::to_string(kMaxMapped) + ", not " + zero->second.default_value);
      }
    }
  }

  // Every object the lists name must be described, and each list must hold
  // exactly entries 1 to SupportedObjects.
  void check_object_lists() const {
    for (const Section& s : sections_) {
      if (!is_object_list(lower(s.name)))
        continue;
      const Key* supported = key(s, "supportedobjects");
      if (supported == nullptr)
        fail(s.line, "SupportedObjects missing in [" + s.name + "]");
      const std::int64_t count = number(*supported, "SupportedObjects");
      if (count < 0 || count > 0xFFFF)
        fail(supported->line, "bad SupportedObjects " + supported->value);
      std::int64_t entries = 0;
      for (const auto& [name, k] : s.keys) {
        if (name == "supportedobjects")
          continue;
        std::int64_t n = 0;
        const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
        // Converting the number back to text leaves one spelling for each entry: "01" parses as 1
        // but does not equal "1". Two keys can therefore not stand for the same entry, which the
        // final count relies on.
        if (ec != std::errc() || end != name.data() + name.size() || std::to_string(n) != name ||
            n < 1) {
          fail(k.line, "unexpected key " + name + " in [" + s.name + "]");
        }
        if (n > count) {
          fail(k.line, "entry " + name + " beyond SupportedObjects=" + std::to_string(count));
        }
        const std::int64_t index = number(k, "object index");
        if (index < 0 || index > 0xFFFF)
          fail(k.line, "bad object index " + k.value);
        // Tests for a section, not for an object in the dictionary, so a described object of type
        // 0 satisfies the list.
        if (!objects_.contains(static_cast<std::uint16_t>(index))) {
          fail(k.line, "listed object " + object_index_text(static_cast<std::uint16_t>(index)) +
                           " has no section");
        }
        ++entries;
      }
      // The entries are distinct and lie between 1 and `count`, so an equal total proves there are
      // no gaps. With SupportedObjects=3, keys 1 and 3 give 2 and are refused.
      if (entries != count) {
        fail(supported->line, "SupportedObjects is " + std::to_string(count) + " but " +
                                  std::to_string(entries) + " entries are listed");
      }
    }
  }

  std::istream& in_;
  const std::string& source_;
  std::deque<Section> sections_;                     // a deque: the maps below point into it
  std::map<std::uint16_t, const Section*> objects_;  // object sections by index
  // The sections with names and values for compact objects. The kind is part of the key because
  // one index may have both.
  std::map<std::pair<std::uint16_t, SectionKind::Kind>, const Section*> extra_;
};

}  // namespace

ObjectDictionary parse_eds(std::istream& in, const std::string& source) {
  return Parser(in, source).run();
}

namespace {

// A file the program cannot open is named with the absolute folder it was
// looked for in: the programs read their files from the working directory,
// and a relative name alone does not say which one that was.
[[noreturn]] void cannot_read(const std::string& path, const std::string& reason) {
  std::error_code ec;
  // The error code overload is used so that a failing lookup does not throw in place of the real
  // message; the path is then shown as it was given. Normalising removes "." and ".." parts, so
  // "x/../a.eds" looked for in /data reads "a.eds in /data".
  auto full = std::filesystem::absolute(path, ec).lexically_normal();
  std::string where = path;
  if (!ec) {
    if (!full.has_filename())
      full = full.parent_path();  // "dir/" names dir
    where = full.filename().string() + " in " + full.parent_path().string();
  }
  throw EdsError("Cannot read EDS file " + where + ": " + reason);
}

}  // namespace

// The text is loaded completely before parsing starts, so the size limit applies before any
// section is built. A failed read is turned into an EdsError, which leaves callers one kind to
// catch for both unreadable and malformed files.
ObjectDictionary import_eds(const std::string& path) {
  std::string text;
  try {
    text = read_bounded_file(path, kMaxEdsFileSize);
  } catch (const FileReadError& e) {
    cannot_read(path, e.reason());
  }
  std::istringstream in(std::move(text));
  return parse_eds(in, path);
}

}  // namespace vantle::canopen
