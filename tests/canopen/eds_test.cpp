// EDS text parsed: the dictionary each form of object gives, line ends, and
// the faults refused with the file and line named.
#include "canopen/eds.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "canopen/eds_fixture.hpp"
#include "canopen/errors.hpp"
#include "canopen/object_dictionary.hpp"

namespace vantle::canopen {
namespace {

using eds_fixture::kDevice;
using eds_fixture::kDeviceObjects;
using eds_fixture::kRecord;
using eds_fixture::parse;
using ::testing::StartsWith;
using ::testing::ThrowsMessage;

// What one entry of an imported dictionary must look like.
struct Expected {
  // Index and subindex are the key the entry is looked up by; the other fields are compared with
  // what that lookup finds.
  std::uint16_t index;
  std::uint8_t subindex;
  // For an entry of a record or array this is the object's name, a dot and the entry's own name,
  // as in "Drive.Gain". For a plain variable it is the name alone.
  std::string full_name;
  DataType type;
  // A file that gives no AccessType is expected to yield ReadWrite, as the Heartbeat case shows.
  Access access;
  // The text as written in the file, not its value: "010" and "$NODEID+0x180" stay as they are. It
  // is empty when the file gives no default.
  std::string default_value;
  bool pdo_mappable;
};

struct GoodFile {
  std::string name;
  // Holds only the objects the case is about; the test appends the mandatory ones.
  std::string text;
  // Counts objects, not entries, and leaves out the mandatory ones: a record with three
  // sub-entries adds 1.
  std::size_t objects;
  // Need not cover the whole text. The object count is what catches an extra or lost object that
  // is not listed here.
  std::vector<Expected> entries;
};

class EdsImport : public testing::TestWithParam<GoodFile> {};

TEST_P(EdsImport, BuildsTheDictionary) {
  const GoodFile& c = GetParam();
  // The appended device text ends its lines with a bare line feed, so the case written with CR LF
  // also shows that both kinds may be mixed in one file.
  const ObjectDictionary od = parse(c.text + kDevice);
  EXPECT_EQ(od.objects().size(), c.objects + kDeviceObjects);
  for (const Expected& e : c.entries) {
    SCOPED_TRACE(e.full_name);
    const Variable* v = od.find(e.index, e.subindex);
    // Ends the test for this file, because the checks below dereference the pointer.
    ASSERT_NE(v, nullptr);
    // Lookup by name and lookup by address must lead to the very same entry, not merely to equal
    // ones.
    EXPECT_EQ(od.find(e.full_name), v);
    EXPECT_EQ(v->index, e.index);
    EXPECT_EQ(v->subindex, e.subindex);
    EXPECT_EQ(v->full_name, e.full_name);
    EXPECT_EQ(v->type, e.type);
    EXPECT_EQ(v->access, e.access);
    EXPECT_EQ(v->default_value, e.default_value);
    EXPECT_EQ(v->pdo_mappable, e.pdo_mappable);
  }
}

// Numbers follow C prefixes: DataType "02" is octal, "0X0002" hexadecimal and "4" decimal. In the
// compact array, CompactSubObj=3 yields entries 1 to 3 and a made-up subindex 0 with default "3".
// Entries are called "Errors1" and "Errors3" unless the Name section renames them, as it does
// entry 2, and the Value section replaces the default of entry 3 alone. In the object lists, 4096
// is 0x1000 in decimal, and entry 2 may come before entry 1. The limit of 64 applies up to 0x1BFF,
// so 0x1C00 may default to 255.
INSTANTIATE_TEST_SUITE_P(
    Files, EdsImport,
    testing::Values(
        GoodFile{"PlainVariableWithCommentsAndCrLf",
                 "; leading comment\r\n"
                 "# other comment style\r\n"
                 "\r\n"
                 "[FileInfo]\r\n"
                 "FileName=test.eds\r\n"
                 "[1017]\r\n"
                 "ParameterName=HeartbeatPeriod\r\n"
                 "ObjectType=0x7\r\n"
                 "DataType=0x0006\r\n"
                 "AccessType=rw\r\n"
                 "DefaultValue=1000\r\n"
                 "PDOMapping=0\r\n",
                 1,
                 {{0x1017, 0, "HeartbeatPeriod", DataType::Unsigned16, Access::ReadWrite, "1000",
                   false}}},
        GoodFile{
            "KeysAndSectionsInAnyCaseAndSpacing",
            "[deviceinfo]\nVendorName = x\n"
            "[60ff]\n"
            "  parametername = TargetVelocity  \n"
            "DATATYPE = 4\n"
            "accesstype=RWR\n"
            "PdoMapping = 1\n",
            1,
            {{0x60FF, 0, "TargetVelocity", DataType::Integer32, Access::ReadWriteRead, "", true}}},
        GoodFile{"ObjectTypeDefaultsToVarAndNumbersInEveryBase",
                 "[6060]\nParameterName=Mode\nDataType=02\nAccessType=Const\nDefaultValue=010\n"
                 "[6061]\nParameterName=Display\nDataType=0X0002\nAccessType=wo\n",
                 2,
                 {{0x6060, 0, "Mode", DataType::Integer8, Access::Const, "010", false},
                  {0x6061, 0, "Display", DataType::Integer8, Access::WriteOnly, "", false}}},
        GoodFile{"RecordFromSubSectionsInAnyCase",
                 kRecord,
                 1,
                 {{0x2000, 0, "Drive.Highest sub-index supported", DataType::Unsigned8,
                   Access::ReadOnly, "0x0A", false},
                  {0x2000, 1, "Drive.Gain", DataType::Real32, Access::ReadWrite, "1.5", true},
                  {0x2000, 10, "Drive.Offset", DataType::Integer16, Access::ReadWriteWrite, "-12",
                   false}}},
        GoodFile{"NodeIdDefaultsAndIgnoredSections",
                 "[MandatoryObjects]\nSupportedObjects=1\n1=0x1800\n"
                 "[1800]\nParameterName=TPDO1\nObjectType=9\nSubNumber=2\n"
                 "[1800sub0]\nParameterName=Count\nDataType=0x0005\nAccessType=ro\n"
                 "DefaultValue=1\n"
                 "[1800sub1]\nParameterName=COB-ID\nDataType=0x0007\nAccessType=rw\n"
                 "DefaultValue=$NODEID+0x180\nLowLimit=0x181\nHighLimit=0x1FF\n"
                 "[1800Value]\nNrOfEntries=1\n"
                 "[Comments]\nLines=1\nLine1=a = b\n",
                 1,
                 {{0x1800, 1, "TPDO1.COB-ID", DataType::Unsigned32, Access::ReadWrite,
                   "$NODEID+0x180", false}}},
        GoodFile{
            "CompactArrayNamedFromItsNameSection",
            "[1003]\nParameterName=Errors\nObjectType=0x8\nDataType=0x0007\nAccessType=ro\n"
            "DefaultValue=0\nCompactSubObj=3\n"
            "[1003Name]\nNrOfEntries=1\n2=Second error\n"
            "[1003Value]\nNrOfEntries=1\n3=0x55\n",
            1,
            {{0x1003, 0, "Errors.NrOfObjects", DataType::Unsigned8, Access::ReadOnly, "3", false},
             {0x1003, 1, "Errors.Errors1", DataType::Unsigned32, Access::ReadOnly, "0", false},
             {0x1003, 2, "Errors.Second error", DataType::Unsigned32, Access::ReadOnly, "0", false},
             {0x1003, 3, "Errors.Errors3", DataType::Unsigned32, Access::ReadOnly, "0x55", false}}},
        GoodFile{"DomainNeedsNoDataType",
                 "[1F50]\nParameterName=Program\nObjectType=0x2\nAccessType=wo\n",
                 1,
                 {{0x1F50, 0, "Program", DataType::Domain, Access::WriteOnly, "", false}}},
        GoodFile{"ObjectListsNamingDescribedObjects",
                 "[MandatoryObjects]\nSupportedObjects=3\n1=0x1000\n2=0x1001\n3=0x1018\n"
                 "[OptionalObjects]\nSupportedObjects=2\n2=0x1017\n1=4096\n"
                 "[ManufacturerObjects]\nSupportedObjects=0\n"
                 "[1017]\nParameterName=Heartbeat\nDataType=0x0006\n",
                 1,
                 {{0x1017, 0, "Heartbeat", DataType::Unsigned16, Access::ReadWrite, "", false}}},
        GoodFile{
            "MappingCountsUpToSixtyFour",
            "[1A00]\nParameterName=TPDO1 mapping\nObjectType=0x9\nSubNumber=1\n"
            "[1A00sub0]\nParameterName=Count\nDataType=0x0005\nDefaultValue=64\n"
            "[1BFF]\nParameterName=Last\nDataType=0x0005\nDefaultValue=0\n"
            "[1C00]\nParameterName=NotMapping\nDataType=0x0005\nDefaultValue=255\n",
            3,
            {{0x1A00, 0, "TPDO1 mapping.Count", DataType::Unsigned8, Access::ReadWrite, "64",
              false},
             {0x1C00, 0, "NotMapping", DataType::Unsigned8, Access::ReadWrite, "255", false}}}),
    [](const testing::TestParamInfo<GoodFile>& info) { return info.param.name; });

// An object of type 0 is accepted without a DataType and then dropped, so the count stays at that
// of the device objects and a lookup finds nothing.
TEST(EdsImport, NullObjectsGiveNoEntries) {
  const ObjectDictionary od = parse("[0000]\nParameterName=Nothing\nObjectType=0\n" + kDevice);
  EXPECT_EQ(od.objects().size(), kDeviceObjects);
  EXPECT_EQ(od.object(0x0000), nullptr);
}

// A file read with each kind of line end gives the same dictionary, and its
// faults the same line numbers.
TEST(EdsImport, LineEndsLfCrLfAndLoneCr) {
  // kRecord is a plain character pointer, which cannot be added to a literal, so one operand has
  // to be a std::string.
  const std::string good = "; comment first\n" + std::string(kRecord) + kDevice;
  // The fault is on the third line, after a comment and a header, so its reported number depends
  // on how the ends of the two lines before it were counted.
  const std::string bad = "; comment first\n[FileInfo]\nstray words\n" + kDevice;
  for (const std::string end : {"\n", "\r\n", "\r", "\r\r\n"}) {
    // PrintToString escapes the control characters; written raw, they would be invisible in the
    // failure text.
    SCOPED_TRACE(testing::PrintToString(end));
    std::string g, b;
    // The fixtures are written with line feeds, and each one is replaced by the line end under
    // test, so the texts differ in nothing else.
    for (const char c : good)
      c == '\n' ? g += end : g += c;
    for (const char c : bad)
      c == '\n' ? b += end : b += c;
    // One record plus the device objects must come out whichever line end was used.
    const ObjectDictionary od = parse(g);
    EXPECT_EQ(od.objects().size(), 1 + kDeviceObjects);
    // Section [2000Suba] is subindex 10, since the digits after "sub" are hexadecimal. Its default
    // is the last line of the record, and a carriage return left on it would make the text differ
    // from "-12".
    ASSERT_NE(od.find(0x2000, 10), nullptr);
    EXPECT_EQ(od.find(0x2000, 10)->default_value, "-12");
    // "\r\r\n" is two line ends: every line is followed by an empty one.
    const std::string line = end == "\r\r\n" ? "5" : "3";
    EXPECT_THAT([&] { parse(b); }, ThrowsMessage<EdsError>(StartsWith("test.eds:" + line + ":")));
  }
}

struct BadFile {
  std::string name;
  // Unlike the texts of GoodFile it is parsed exactly as given, so a case that needs the mandatory
  // objects adds kDevice itself.
  std::string text;
  std::string message;  ///< the error text starts with this
};

class EdsRejects : public testing::TestWithParam<BadFile> {};

TEST_P(EdsRejects, NamingFileAndLine) {
  const BadFile& c = GetParam();
  // Matching only the start lets a case stop at the part that matters, the file, the line and the
  // kind of fault, and leave the rest of the wording free.
  ASSERT_THAT([&] { parse(c.text); }, ThrowsMessage<EdsError>(StartsWith(c.message)));
}

const std::string kVar = "[6040]\nParameterName=ControlWord\nAccessType=rw\n";

INSTANTIATE_TEST_SUITE_P(
    Malformed, EdsRejects,
    testing::Values(
        BadFile{"StrayLine", "[FileInfo]\nFileName=x\njust some words\n",
                "test.eds:3: expected a [section]"},
        BadFile{"HeaderWithoutBracket", "[FileInfo]\n[1000\nParameterName=x\n",
                "test.eds:2: section header without ']'"},
        BadFile{"TextAfterHeader", "[1000] x\n", "test.eds:1: unexpected text"},
        BadFile{"KeyBeforeAnySection", "ParameterName=x\n[1000]\n",
                "test.eds:1: key outside of any section"},
        BadFile{"EmptyKey", "[FileInfo]\n=x\n", "test.eds:2: key missing"},
        BadFile{"SubWithoutObject",
                "[1000]\nParameterName=a\nDataType=7\n\n[1018sub1]\nParameterName=b\nDataType=7\n",
                "test.eds:5: [1018sub1] has no object section"},
        BadFile{"VarWithoutDataType", "\n" + kVar, "test.eds:2: DataType missing in [6040]"},
        BadFile{"SubWithoutDataType",
                "[2000]\nParameterName=R\nObjectType=9\n[2000sub1]\nParameterName=x\n",
                "test.eds:4: DataType missing in [2000sub1]"},
        BadFile{"UnknownDataType", kVar + "DataType=0x0099\n",
                "test.eds:4: unknown DataType 0x0099"},
        BadFile{"DataTypeNotANumber", kVar + "DataType=UNSIGNED16\n", "test.eds:4: bad DataType"},
        BadFile{"ObjectTypeNotANumber", kVar + "DataType=6\nObjectType=VAR\n",
                "test.eds:5: bad ObjectType"},
        BadFile{"UnknownObjectType", kVar + "DataType=6\nObjectType=0x4\n",
                "test.eds:5: unknown ObjectType 0x4"},
        BadFile{"UnknownAccessType", "[6040]\nParameterName=C\nDataType=6\nAccessType=rx\n",
                "test.eds:4: unknown AccessType rx"},
        BadFile{"PdoMappingNotANumber", kVar + "DataType=6\nPDOMapping=yes\n",
                "test.eds:5: bad PDOMapping"},
        BadFile{"DefaultNotANumber", kVar + "DataType=5\nDefaultValue=abc\n",
                "test.eds:5: bad DefaultValue for ControlWord"},
        BadFile{"DefaultOutOfRange", kVar + "DataType=5\nDefaultValue=0x100\n",
                "test.eds:5: bad DefaultValue for ControlWord"},
        BadFile{"BadOctalDefault", kVar + "DataType=6\nDefaultValue=09\n",
                "test.eds:5: bad DefaultValue"},
        BadFile{"MissingParameterName", "[FileInfo]\n[1000]\nDataType=7\n",
                "test.eds:2: ParameterName missing in [1000]"},
        BadFile{"DuplicateObject", kVar + "DataType=6\n[6040]\nParameterName=y\nDataType=6\n",
                "test.eds:5: duplicate section [6040]"},
        BadFile{"DuplicateKey", kVar + "DataType=6\nDataType=7\n", "test.eds:5: duplicate key"},
        BadFile{"SubNumberMismatch",
                "[2000]\nParameterName=R\nObjectType=9\nSubNumber=3\n"
                "[2000sub0]\nParameterName=n\nDataType=5\n",
                "test.eds:4: SubNumber is 3 but 1"},
        BadFile{"SubOfAPlainVariable",
                kVar + "DataType=6\n[6040sub1]\nParameterName=x\nDataType=6\n",
                "test.eds:5: [6040sub1] belongs to a plain variable"},
        BadFile{"SubIndexOutOfRange", "[2000]\nParameterName=R\nObjectType=9\n[2000sub100]\n",
                "test.eds:4: subindex out of range"}),
    [](const testing::TestParamInfo<BadFile>& info) { return info.param.name; });

const std::string kMapping =
    "[1A00]\nParameterName=TPDO1 mapping\nObjectType=0x9\nSubNumber=1\n"
    "[1A00sub0]\nParameterName=Count\nDataType=0x0005\nAccessType=rw\n";

INSTANTIATE_TEST_SUITE_P(
    Incomplete, EdsRejects,
    testing::Values(
        BadFile{"Empty", "", "test.eds: mandatory object 0x1000 is missing"},
        BadFile{"CommentsOnly", "; nothing\r\n\r\n# here\r\n[FileInfo]\n",
                "test.eds: mandatory object 0x1000 is missing"},
        BadFile{"CrOnlyWithoutDevice", "; one\r[1017]\rParameterName=H\rDataType=6\r",
                "test.eds: mandatory object 0x1000 is missing"},
        BadFile{"TruncatedAfterDeviceType", kDevice.substr(0, kDevice.find("[1001]")),
                "test.eds: mandatory object 0x1001 is missing"},
        BadFile{"IdentityMissing", kDevice.substr(0, kDevice.find("[1018]")),
                "test.eds: mandatory object 0x1018 is missing"},
        BadFile{"ListedObjectWithoutSection",
                "[OptionalObjects]\nSupportedObjects=2\n1=0x1000\n2=0x2000\n" + kDevice,
                "test.eds:4: listed object 0x2000 has no section"},
        BadFile{"ListedMandatoryObjectWithoutSection",
                "[MandatoryObjects]\nSupportedObjects=1\n1=0x1000\n",
                "test.eds:3: listed object 0x1000 has no section"},
        BadFile{"ListShorterThanItsCount",
                "[MandatoryObjects]\nSupportedObjects=4\n1=0x1000\n2=0x1001\n3=0x1018\n" + kDevice,
                "test.eds:2: SupportedObjects is 4 but 3 entries are listed"},
        BadFile{"EntryBeyondTheCount",
                "[ManufacturerObjects]\nSupportedObjects=1\n1=0x1000\n2=0x1001\n" + kDevice,
                "test.eds:4: entry 2 beyond SupportedObjects=1"},
        BadFile{"ListWithoutCount", "[OptionalObjects]\n1=0x1000\n" + kDevice,
                "test.eds:1: SupportedObjects missing in [OptionalObjects]"},
        BadFile{"ListEntryNotANumber",
                "[OptionalObjects]\nSupportedObjects=1\nfirst=0x1000\n" + kDevice,
                "test.eds:3: unexpected key first"},
        BadFile{"ListEntryWithLeadingZero",
                "[OptionalObjects]\nSupportedObjects=1\n01=0x1000\n" + kDevice,
                "test.eds:3: unexpected key 01"},
        BadFile{"ListEntryTwice",
                "[OptionalObjects]\nSupportedObjects=1\n1=0x1000\n1=0x1001\n" + kDevice,
                "test.eds:4: duplicate key 1"},
        BadFile{"ListedIndexBeyondSixteenBits",
                "[OptionalObjects]\nSupportedObjects=1\n1=0x11000\n" + kDevice,
                "test.eds:3: bad object index 0x11000"}),
    [](const testing::TestParamInfo<BadFile>& info) { return info.param.name; });

// A count beyond what a PDO holds would make every user of the mapping walk
// far past its entries.
INSTANTIATE_TEST_SUITE_P(
    MappingCount, EdsRejects,
    testing::Values(
        BadFile{"TpdoCount255", kMapping + "DefaultValue=255\n" + kDevice,
                "test.eds:9: PDO mapping count of TPDO1 mapping must be 0 to 64, not 255"},
        BadFile{"TpdoCount65", kMapping + "DefaultValue=0x41\n" + kDevice,
                "test.eds:9: PDO mapping count"},
        BadFile{"NegativeCount",
                "[1600]\nParameterName=RPDO1 mapping\nObjectType=0x9\nSubNumber=1\n"
                "[1600sub0]\nParameterName=Count\nDataType=0x0002\nDefaultValue=-1\n" +
                    kDevice,
                "test.eds:8: PDO mapping count of RPDO1 mapping must be 0 to 64, not -1"},
        BadFile{"CountAboveWithHighNodeIds",
                "[17FF]\nParameterName=Last RPDO\nDataType=0x0005\n"
                "DefaultValue=$NODEID+0x30\n" +
                    kDevice,
                "test.eds:4: PDO mapping count of Last RPDO"},
        BadFile{"CountOverflowingItsTypeWithHighNodeIds",
                "[1BFF]\nParameterName=Last TPDO\nDataType=0x0005\n"
                "DefaultValue=$NODEID+0xF0\n" +
                    kDevice,
                "test.eds:4: PDO mapping count of Last TPDO"},
        BadFile{"TextCount",
                "[1A01]\nParameterName=M\nDataType=0x0009\nDefaultValue=zz\n" + kDevice,
                "test.eds:4: PDO mapping count of M"},
        BadFile{"CompactCount",
                "[1A02]\nParameterName=TPDO3 mapping\nObjectType=0x8\nDataType=0x0007\n"
                "CompactSubObj=65\n" +
                    kDevice,
                "test.eds:5: PDO mapping count of TPDO3 mapping"}),
    [](const testing::TestParamInfo<BadFile>& info) { return info.param.name; });

}  // namespace
}  // namespace vantle::canopen
