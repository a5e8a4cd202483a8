/*
 * Splits EDS text into sections with their keys and works out what a section header addresses. The
 * reader goes line by line, keeping a pointer to the section opened last, and files each key
 * there. Headers are classified as soon as they are read, because their kind decides whether a
 * repeated section or key is an error. The same classification is open to callers, who use it to
 * sort the finished sections.
 */
#include "canopen/eds_sections.hpp"

#include <cctype>
#include <charconv>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "canopen/errors.hpp"
#include "util/trim.hpp"

namespace vantle::canopen::eds {

namespace {

using vantle::trim;

// Succeeds if the whole text is hex digits: "10G0" stops at the G and gives nothing, and neither a
// "0x" prefix nor a sign is accepted.
std::optional<std::uint32_t> hex(std::string_view digits) {
  if (digits.empty())
    return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  if (ec != std::errc() || end != digits.data() + digits.size())
    return std::nullopt;
  return value;
}

// Good for one run(), which moves the collected sections out to the caller.
class SectionReader {
 public:
  SectionReader(std::istream& in, const std::string& source) : in_(in), source_(source) {}

  // Lines end at LF, CR LF or a lone CR.
  std::deque<Section> run() {
    std::string chunk;
    int line = 0;
    // Null until the first header, which is how read_line() recognises a key outside of any
    // section.
    Section* current = nullptr;
    while (std::getline(in_, chunk)) {
      std::size_t start = 0;
      // getline() has already split at LF; this loop splits the rest at CR. The chunk "a\rb\r"
      // gives lines "a" and "b": the last CR closes "b" and does not open an empty third line,
      // which would put later line numbers off.
      for (;;) {  // ends: `start` grows on every round and stops at the chunk's end
        const std::size_t cr = chunk.find('\r', start);
        const std::size_t end = cr == std::string::npos ? chunk.size() : cr;
        read_line(std::string_view(chunk).substr(start, end - start), ++line, current);
        if (cr == std::string::npos || cr + 1 == chunk.size())
          break;  // a CR at the end is the line end of CR LF, or of the file
        start = cr + 1;
      }
    }
    // The loop also ends when reading fails. Without this test a file cut short would pass as
    // complete.
    if (in_.bad())
      throw EdsError(source_ + ": read error");
    return std::move(sections_);
  }

 private:
  void read_line(std::string_view text, int line, Section*& current) {
    if (line == 1 && text.starts_with("\xEF\xBB\xBF"))
      text.remove_prefix(3);
    text = trim(text);
    // Comments are recognised at the start of a line. A ';' that follows a value stays part of
    // that value.
    if (text.empty() || text.front() == ';' || text.front() == '#')
      return;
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
      // `current` refers to the pointer in run(), so the keys on the following lines go to this
      // section.
      current = &add_section(name, line);
      return;
    }
    // Splits at the first '=', so a value may itself contain one.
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
    // try_emplace() leaves an existing key untouched. In a strict section the repeat is an error;
    // elsewhere the later value replaces the earlier one, together with its line.
    auto [it, inserted] = current->keys.try_emplace(key, value);
    if (!inserted) {
      if (current->strict)
        fail(line, "duplicate key " + std::string(trim(text.substr(0, eq))));
      it->second = value;
    }
  }

  Section& add_section(const std::string& name, int line) {
    const SectionKind k = classify(name, line, source_);
    const std::string id = lower(name);
    // Sections that address an object must be unique regardless of case, so [1018SUB1] clashes
    // with [1018sub1]. Other sections may repeat, and each is kept separately.
    if (k.kind != SectionKind::Other) {
      if (seen_.contains(id))
        fail(line, "duplicate section [" + name + "]");
      seen_.insert(id);
    }
    const bool strict = k.kind != SectionKind::Other || is_object_list(id);
    sections_.push_back(Section{name, line, {}, strict});
    return sections_.back();
  }

  [[noreturn]] void fail(int line, const std::string& message) const {
    eds::fail(source_, line, message);
  }

  std::istream& in_;
  const std::string& source_;
  std::deque<Section> sections_;  // a deque keeps references valid as sections are added
  std::set<std::string> seen_;
};

}  // namespace

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is required: tolower() is undefined for negative values, which bytes
  // above 0x7F have where char is signed.
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_object_list(const std::string& lower_name) {
  return lower_name == "mandatoryobjects" || lower_name == "optionalobjects" ||
         lower_name == "manufacturerobjects";
}

void fail(const std::string& source, int line, const std::string& message) {
  // Gives messages such as "motor.eds:12: empty section name".
  throw EdsError(source + ":" + std::to_string(line) + ": " + message);
}

SectionKind classify(const std::string& name, int line, const std::string& source) {
  SectionKind k;
  if (name.size() < 4)
    return k;
  const auto index = hex(std::string_view(name).substr(0, 4));
  if (!index)
    return k;
  // Four hex digits reach 0xFFFF at most, so the cast loses nothing. The index is set even if the
  // kind remains Other, so callers must look at the kind first.
  k.index = static_cast<std::uint16_t>(*index);
  const std::string rest = lower(std::string_view(name).substr(4));
  if (rest.empty()) {
    k.kind = SectionKind::Object;
  } else if (rest.starts_with("sub")) {
    // The digits after "sub" are hex: [1A00sub10] addresses subindex 16.
    const auto sub = hex(std::string_view(rest).substr(3));
    if (!sub)
      return k;  // e.g. [1000Subject]: not an object section
    if (*sub > 0xFF)
      fail(source, line, "subindex out of range in [" + name + "]");
    k.kind = SectionKind::Sub;
    k.subindex = static_cast<std::uint8_t>(*sub);
  } else if (rest == "name") {
    k.kind = SectionKind::Names;
  } else if (rest == "value") {
    k.kind = SectionKind::Values;
  }
  return k;
}

std::deque<Section> read_sections(std::istream& in, const std::string& source) {
  return SectionReader(in, source).run();
}

}  // namespace vantle::canopen::eds
