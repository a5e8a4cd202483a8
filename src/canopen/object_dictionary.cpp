/*
 * Stores a device's objects by index, finds entries by address or name, and turns the number texts
 * of an EDS file into typed values. objects_ owns the entries while by_name_ holds only their
 * addresses, so add() must keep the two in step. Number texts run through evaluate(), which sums
 * terms as sign and magnitude. They are narrowed only at the end, by to_signed() or by the encode
 * and decode round trip in default_value().
 */
#include "canopen/object_dictionary.hpp"

#include <cctype>
#include <charconv>
#include <vector>

#include "canopen/errors.hpp"
#include "util/trim.hpp"

namespace vantle::canopen {

namespace {

using vantle::trim;

bool equals_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// A whole number in sign-magnitude form, wide enough for every UNSIGNED64 and
// INTEGER64 value.
struct Whole {
  // Zero may carry a minus sign: "-5+5" ends as negative with magnitude 0, so a test for negative
  // values must look at the magnitude too.
  bool negative = false;
  std::uint64_t magnitude = 0;
};

[[noreturn]] void bad_number(std::string_view text) {
  throw ValueError("Not a valid number: \"" + std::string(text) + "\"");
}

// The digits must fill the whole view: from_chars stops at the first foreign character, so "12a"
// is refused by the end check. whole_text serves only the message, because the caller may have cut
// off a sign or prefix.
std::uint64_t parse_digits(std::string_view digits, unsigned base, std::string_view whole_text) {
  if (digits.empty())
    bad_number(whole_text);
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (ec == std::errc::result_out_of_range) {
    throw ValueError("Number out of range: \"" + std::string(whole_text) + "\"");
  }
  if (ec != std::errc() || end != digits.data() + digits.size())
    bad_number(whole_text);
  return value;
}

// One term of an EDS number: decimal, 0x hexadecimal, leading-zero octal, or
// a decimal with a leading minus sign.
Whole parse_term(std::string_view term) {
  if (!term.empty() && term.front() == '-') {
    std::string_view digits = term.substr(1);
    // A minus sign goes with plain decimal only: "-0" passes, but "-010" and "-0x10" are refused.
    if (digits.empty() || (digits.size() > 1 && digits.front() == '0'))
      bad_number(term);
    return {true, parse_digits(digits, 10, term)};
  }
  if (term.size() >= 2 && term[0] == '0' && (term[1] == 'x' || term[1] == 'X')) {
    return {false, parse_digits(term.substr(2), 16, term)};
  }
  // A lone "0" is left to the decimal case. "010" gives 8, and "08" fails because 8 is no octal
  // digit.
  if (term.size() >= 2 && term[0] == '0')
    return {false, parse_digits(term.substr(1), 8, term)};
  return {false, parse_digits(term, 10, term)};
}

Whole add(Whole a, Whole b, std::string_view text) {
  if (a.negative == b.negative) {
    Whole sum{a.negative, a.magnitude + b.magnitude};
    // Unsigned addition wraps around, so a sum smaller than one of its operands means the result
    // needed more than 64 bits.
    if (sum.magnitude < a.magnitude) {
      throw ValueError("Number out of range: \"" + std::string(text) + "\"");
    }
    return sum;
  }
  // With opposite signs the smaller magnitude is taken from the larger, which cannot overflow: 10
  // and -3 give 7.
  if (a.magnitude >= b.magnitude)
    return {a.negative, a.magnitude - b.magnitude};
  return {b.negative, b.magnitude - a.magnitude};
}

// Sum of the '+'-separated terms of `text`, with "$NODEID" (any case, at
// most once) standing for `node_id`.
Whole evaluate(std::string_view text, int node_id) {
  Whole total;
  bool seen_node_id = false;
  std::string_view rest = text;
  while (true) {
    const std::size_t plus = rest.find('+');
    // When no '+' is left, plus is npos and substr takes the whole remainder. An empty term, as in
    // "5+" or an empty text, is an error, so default_value() handles an empty default before
    // calling here.
    const std::string_view term = trim(rest.substr(0, plus));
    if (term.empty())
      bad_number(text);
    if (equals_nocase(term, "$NODEID")) {
      if (seen_node_id)
        bad_number(text);
      seen_node_id = true;
      const Whole id{node_id < 0,
                     static_cast<std::uint64_t>(node_id < 0 ? -std::int64_t{node_id} : node_id)};
      // For node 5, "$NODEID+0x180" adds 5 and 384 to give 389, which is 0x185.
      total = add(total, id, text);
    } else {
      total = add(total, parse_term(term), text);
    }
    if (plus == std::string_view::npos)
      break;
    rest.remove_prefix(plus + 1);
  }
  return total;
}

std::int64_t to_signed(const Whole& w, std::string_view text) {
  constexpr std::uint64_t kHalf = std::uint64_t{1} << 63;
  // The negative range reaches one further: magnitude 2^63 is allowed with a minus sign and gives
  // the lowest 64-bit value, while the positive limit is 2^63 - 1. The negation below is done in
  // unsigned arithmetic because negating that lowest value as a signed number would overflow.
  if (w.negative ? w.magnitude > kHalf : w.magnitude >= kHalf) {
    throw ValueError("Number out of range: \"" + std::string(text) + "\"");
  }
  return w.negative ? static_cast<std::int64_t>(~w.magnitude + 1u)
                    : static_cast<std::int64_t>(w.magnitude);
}

std::string hex_bytes(std::string_view text) {
  if (text.size() % 2 != 0) {
    throw ValueError("Odd number of hex digits: \"" + std::string(text) + "\"");
  }
  std::string out;
  // Two characters make one byte, so "0A1B" gives 0x0A and 0x1B. The end check refuses a pair such
  // as "1g", of which only the first digit was read.
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned byte = 0;
    auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, byte, 16);
    if (ec != std::errc() || end != text.data() + i + 2) {
      throw ValueError("Not hex digits: \"" + std::string(text) + "\"");
    }
    out.push_back(static_cast<char>(byte));
  }
  return out;
}

// Plain text goes to the floating-point reader, so "010" is ten here and not octal eight. An 'x'
// or '$' sends the text to evaluate(), which takes no fractions.
double parse_real(std::string_view text, int node_id) {
  // Hexadecimal and $NODEID forms are whole numbers.
  if (text.find_first_of("xX$") != std::string_view::npos) {
    const Whole w = evaluate(text, node_id);
    const auto m = static_cast<double>(w.magnitude);
    return w.negative ? -m : m;
  }
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size())
    bad_number(text);
  return value;
}

}  // namespace

bool readable(Access a) {
  return a != Access::WriteOnly;
}

bool writable(Access a) {
  return a != Access::ReadOnly && a != Access::Const;
}

// Replacing an object drops its old entries, so a Variable pointer obtained earlier for that index
// must not be used afterwards. Names are first released, then claimed by the new entries, then
// offered to other objects.
void ObjectDictionary::add(Object object) {
  const std::uint16_t index = object.index;
  std::vector<std::string> released;
  if (auto old = objects_.find(index); old != objects_.end()) {
    for (const auto& [sub, var] : old->second.entries) {
      auto it = by_name_.find(var.full_name);
      // The name may resolve to another object at a lower index, so only names that point to this
      // index are given up.
      if (it != by_name_.end() && it->second.first == index) {
        by_name_.erase(it);
        released.push_back(var.full_name);
      }
    }
  }
  // stored refers to the map element itself, so the fields filled in below are seen through it.
  const Object& stored = objects_[index] = std::move(object);
  const bool single = stored.type != ObjectType::Array && stored.type != ObjectType::Record &&
                      stored.type != ObjectType::DefStruct;
  for (auto& [sub, var] : objects_[index].entries) {
    var.index = index;
    var.subindex = sub;
    // In a record "Identity" the entry "Vendor" becomes "Identity.Vendor". A full name that is
    // already set is kept.
    if (var.full_name.empty())
      var.full_name = single ? var.name : stored.name + "." + var.name;
  }

  // A name used twice refers to the entry at the lowest address.
  auto claim = [this](const std::string& name, std::uint16_t idx, std::uint8_t sub) {
    // If 0x6040:0 holds a name and 0x1018:1 claims it, the lower address takes over, so the winner
    // does not depend on the order in which objects are added.
    auto [it, inserted] = by_name_.try_emplace(name, idx, sub);
    if (!inserted && std::pair{idx, sub} < it->second)
      it->second = {idx, sub};
  };
  for (const auto& [sub, var] : stored.entries) {
    if (!var.full_name.empty())
      claim(var.full_name, index, sub);
  }
  // Names that the replaced object held may still belong to another object.
  for (const auto& name : released) {
    // A name reclaimed by the new object stays with it: the old object held it as the lowest
    // address, so other holders have higher indices.
    if (by_name_.contains(name))
      continue;
    for (const auto& [idx, obj] : objects_) {
      for (const auto& [sub, var] : obj.entries) {
        if (var.full_name == name)
          claim(name, idx, sub);
      }
    }
  }
}

const Object* ObjectDictionary::object(std::uint16_t index) const {
  auto it = objects_.find(index);
  return it == objects_.end() ? nullptr : &it->second;
}

const Variable* ObjectDictionary::find(std::uint16_t index, std::uint8_t subindex) const {
  const Object* obj = object(index);
  if (obj == nullptr)
    return nullptr;
  auto it = obj->entries.find(subindex);
  return it == obj->entries.end() ? nullptr : &it->second;
}

const Variable* ObjectDictionary::find(std::string_view name) const {
  auto it = by_name_.find(name);
  if (it == by_name_.end())
    return nullptr;
  return find(it->second.first, it->second.second);
}

const Variable& ObjectDictionary::at(std::string_view name) const {
  const Variable* v = find(name);
  if (v == nullptr) {
    throw ObjectNotFoundError("Object \"" + std::string(name) +
                              "\" not found in the object dictionary");
  }
  return *v;
}

// The result must fit a signed 64-bit number, so 2^63 or more throws here although default_value()
// accepts it for an unsigned type that is wide enough.
std::int64_t eds_integer(std::string_view text, int node_id) {
  return to_signed(evaluate(text, node_id), text);
}

Value default_value(const Variable& v, int node_id) {
  const std::string_view text = trim(v.default_value);
  const DataType t = v.type;
  if (is_bytes(t)) {
    // These two types are written as hex digits, while other byte types keep the trimmed text.
    // Neither form goes through evaluate(), so "$NODEID" is not replaced in them.
    if (t == DataType::OctetString || t == DataType::Domain)
      return hex_bytes(text);
    return std::string(text);
  }
  Value value;
  if (is_signed_integer(t)) {
    value = text.empty() ? 0 : to_signed(evaluate(text, node_id), text);
  } else if (is_unsigned_integer(t)) {
    const Whole w = text.empty() ? Whole{} : evaluate(text, node_id);
    if (w.negative && w.magnitude != 0) {
      throw ValueError("Negative default \"" + std::string(text) + "\" for " +
                       std::string(type_name(t)));
    }
    value = w.magnitude;
  } else if (is_real(t)) {
    value = text.empty() ? 0.0 : parse_real(text, node_id);
  } else {
    throw ValueError("Unsupported data type " + std::string(type_name(t)));
  }
  // The round trip checks the range and gives a REAL32 its float value.
  return decode(t, encode(t, value));
}

}  // namespace vantle::canopen
