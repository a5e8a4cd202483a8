// The object dictionary: EDS numbers and default values read in an entry's
// type, lookups by name and address, and access rights.
#include "canopen/object_dictionary.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "canopen/eds_fixture.hpp"
#include "canopen/errors.hpp"

namespace vantle::canopen {
namespace {

using eds_fixture::kDevice;
using eds_fixture::kRecord;
using eds_fixture::parse;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

// One spelling of an EDS number and the result expected for it.
struct NumberCase {
  std::string text;
  std::int64_t value;  ///< with node ID 5
};

class EdsInteger : public testing::TestWithParam<NumberCase> {};

TEST_P(EdsInteger, Evaluates) {
  EXPECT_EQ(eds_integer(GetParam().text, 5), GetParam().value);
}

// The node ID may stand on either side of the sum, in upper or lower case, with blanks around it,
// and among several terms: 1 + 2 + 5 gives 8. With node ID 5, 0x180 + 5 is 0x185, or 384 + 5 = 389
// in decimal. The 0x80000180 case does not fit a signed 32-bit integer, so the sum has to be
// formed in a wider type.
INSTANTIATE_TEST_SUITE_P(NodeIdSpellings, EdsInteger,
                         testing::Values(NumberCase{"$NODEID+0x180", 0x185},
                                         NumberCase{"0x180+$NODEID", 0x185},
                                         NumberCase{"$nodeid + 384", 389}, NumberCase{"$NODEID", 5},
                                         NumberCase{"  $NodeId+0X200 ", 0x205},
                                         NumberCase{"$NODEID+0x80000180", 0x80000185},
                                         NumberCase{"1 + 2 + $NODEID", 8}));

// A leading 0 means octal, so "010" is 8, while "0" and "00" are both plain zero. The last two
// cases are the largest and smallest values a signed 64-bit result can hold.
INSTANTIATE_TEST_SUITE_P(Formats, EdsInteger,
                         testing::Values(NumberCase{"0", 0}, NumberCase{"384", 384},
                                         NumberCase{"0x1A", 26}, NumberCase{"0XfF", 255},
                                         NumberCase{"010", 8}, NumberCase{"00", 0},
                                         NumberCase{"-12", -12}, NumberCase{"-0", 0},
                                         NumberCase{"0x7FFFFFFFFFFFFFFF", INT64_MAX},
                                         NumberCase{"-9223372036854775808", INT64_MIN}));

class EdsIntegerRejects : public testing::TestWithParam<std::string> {};

TEST_P(EdsIntegerRejects, WithValueError) {
  EXPECT_THROW(eds_integer(GetParam(), 5), ValueError) << '"' << GetParam() << '"';
}

// Several cases sit right beside an accepted spelling: "08" has a digit octal lacks, "-0x10" puts
// a sign on a hex number although "-12" is fine, and 0x8000000000000000 is one more than
// INT64_MAX. The node ID may appear once and can only be added to, not subtracted from.
INSTANTIATE_TEST_SUITE_P(Bad, EdsIntegerRejects,
                         testing::Values("", " ", "abc", "0x", "0x1G", "08", "1.5", "1 2", "+5",
                                         "$NODEID+", "0x180$NODEID", "$NODEID+$NODEID", "$NODEID-1",
                                         "-0x10", "--1", "$NODE", "0x8000000000000000",
                                         "99999999999999999999"));

// The expected Value fixes the stored type as well as the number, which is why the cases below
// spell out their integer types.
struct DefaultCase {
  DataType type;
  std::string text;
  Value value;  ///< for node ID 3
};

class DefaultValue : public testing::TestWithParam<DefaultCase> {};

TEST_P(DefaultValue, InTheEntrysType) {
  Variable v;
  v.type = GetParam().type;
  v.default_value = GetParam().text;
  EXPECT_EQ(default_value(v, 3), GetParam().value) << '"' << GetParam().text << '"';
}

// Unsigned types and Boolean give a std::uint64_t, signed ones a std::int64_t, and both real types
// a double. Empty text gives the type's zero or an empty string. Unsigned64 must take all 64 bits,
// beyond the range eds_integer accepts. Real32 rounds to float before widening, so "0.1" equals
// 0.1f and not the double 0.1. Octet strings are read as pairs of hex digits: "0A0bFF" is three
// bytes.
INSTANTIATE_TEST_SUITE_P(
    Values, DefaultValue,
    testing::Values(DefaultCase{DataType::Unsigned32, "$NODEID+0x180", std::uint64_t{0x183}},
                    DefaultCase{DataType::Unsigned8, "$NODEID", std::uint64_t{3}},
                    DefaultCase{DataType::Integer16, "-5", std::int64_t{-5}},
                    DefaultCase{DataType::Unsigned8, "", std::uint64_t{0}},
                    DefaultCase{DataType::Integer8, "", std::int64_t{0}},
                    DefaultCase{DataType::Unsigned64, "0xFFFFFFFFFFFFFFFF", UINT64_MAX},
                    DefaultCase{DataType::Boolean, "1", std::uint64_t{1}},
                    DefaultCase{DataType::Real32, "", 0.0},
                    DefaultCase{DataType::Real32, "0.1", static_cast<double>(0.1f)},
                    DefaultCase{DataType::Real32, "35", 35.0},
                    DefaultCase{DataType::Real64, "-1e3", -1000.0},
                    DefaultCase{DataType::Real64, "0x10", 16.0},
                    DefaultCase{DataType::VisibleString, "Vantle 4", std::string("Vantle 4")},
                    DefaultCase{DataType::OctetString, "0A0bFF", std::string("\x0A\x0B\xFF")},
                    DefaultCase{DataType::Domain, "", std::string()}));

TEST(DefaultValue, RejectsWhatTheTypeCannotHold) {
  // Each text fails for its type: 256 is one above the Unsigned8 maximum, 1e39 exceeds the largest
  // float though a double could hold it, "1.5x" has trailing text, and "ABC" leaves half a byte
  // over.
  const std::vector<std::pair<DataType, std::string>> bad = {
      {DataType::Unsigned8, "256"},   {DataType::Unsigned8, "-1"}, {DataType::Integer8, "x"},
      {DataType::Boolean, "2"},       {DataType::Real32, "1e39"},  {DataType::Real64, "1.5x"},
      {DataType::OctetString, "ABC"}, {DataType::Domain, "GG"},
  };
  for (const auto& [type, text] : bad) {
    Variable v;
    v.type = type;
    v.default_value = text;
    EXPECT_THROW(default_value(v, 3), ValueError) << type_name(type) << " \"" << text << '"';
  }
}

// Builds an object with a single entry at subindex 0. The entry's own index is left unset, since
// add() fills in addresses.
Object make_var(std::uint16_t index, const std::string& name) {
  Object obj;
  obj.index = index;
  obj.name = name;
  Variable v;
  v.name = v.full_name = name;
  obj.entries[0] = v;
  return obj;
}

TEST(ObjectDictionary, LooksUpByNameAndAddress) {
  ObjectDictionary od = parse(kRecord + kDevice);
  od.add(make_var(0x6040, "ControlWord"));
  // Compares pointers: both lookups must lead to the same stored entry, not to equal copies.
  EXPECT_EQ(od.find("Drive.Gain"), od.find(0x2000, 1));
  EXPECT_EQ(od.at("ControlWord").index, 0x6040);
  EXPECT_EQ(od.find("Drive"), nullptr);       // a record is no entry
  EXPECT_EQ(od.find("drive.gain"), nullptr);  // names are case-sensitive
  EXPECT_EQ(od.find("Gain"), nullptr);        // sub-entries only with their record
  // The record exists but has no such subindex; the next two lookups miss the object itself.
  EXPECT_EQ(od.find(0x2000, 2), nullptr);
  EXPECT_EQ(od.find(0x6041, 0), nullptr);
  EXPECT_EQ(od.object(0x6041), nullptr);
  // Where find() returns null, at() throws, and its message has to carry the name asked for.
  ASSERT_THAT([&] { od.at("Missing.Name"); },
              ThrowsMessage<ObjectNotFoundError>(HasSubstr("Missing.Name")));
}

TEST(ObjectDictionary, AddFillsInAddressesAndFullNames) {
  Object rec;
  rec.index = 0x3002;
  rec.name = "Amplifier";
  rec.type = ObjectType::Record;
  Variable v;
  v.name = "Temperature";
  // The entry knows just its short name. Its address comes from the object's index and this map
  // key, and add() joins record and entry name into "Amplifier.Temperature".
  rec.entries[2] = v;
  ObjectDictionary od;
  od.add(rec);
  const Variable& t = od.at("Amplifier.Temperature");
  EXPECT_EQ(t.index, 0x3002);
  EXPECT_EQ(t.subindex, 2);
}

TEST(ObjectDictionary, ReplacingAnObjectReleasesItsNames) {
  ObjectDictionary od;
  od.add(make_var(0x3000, "Theta_e"));
  od.add(make_var(0x3100, "Theta_e"));  // the same name again: the lower index keeps it
  EXPECT_EQ(od.at("Theta_e").index, 0x3000);
  // Replacing 0x3000 frees "Theta_e", which must then pass to 0x3100, the object that lost the
  // clash above. A name index that simply dropped the old name would fail here.
  od.add(make_var(0x3000, "Angle"));
  EXPECT_EQ(od.at("Angle").index, 0x3000);
  EXPECT_EQ(od.at("Theta_e").index, 0x3100);
  // With its last holder renamed, the name must be gone altogether.
  od.add(make_var(0x3100, "Other"));
  EXPECT_EQ(od.find("Theta_e"), nullptr);
}

TEST(Access, ReadableAndWritable) {
  struct Row {
    Access access;
    bool readable, writable;
  };
  // The two special read-write kinds count as both readable and writable; a constant can be read
  // but not written.
  for (const Row& r : {Row{Access::ReadOnly, true, false}, Row{Access::WriteOnly, false, true},
                       Row{Access::ReadWrite, true, true}, Row{Access::ReadWriteRead, true, true},
                       Row{Access::ReadWriteWrite, true, true}, Row{Access::Const, true, false}}) {
    // The cast makes a failure print the number of the access kind that went wrong.
    EXPECT_EQ(readable(r.access), r.readable) << static_cast<int>(r.access);
    EXPECT_EQ(writable(r.access), r.writable) << static_cast<int>(r.access);
  }
}

}  // namespace
}  // namespace vantle::canopen
