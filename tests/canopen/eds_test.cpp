#include "canopen/eds.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "canopen/errors.hpp"
#include "canopen/object_dictionary.hpp"
#include "support/endless_inputs.hpp"
#include "support/error_text.hpp"
#include "support/portable.hpp"

namespace vantle::canopen {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::ThrowsMessage;

ObjectDictionary parse(const std::string& text) {
  std::istringstream in(text);
  return parse_eds(in, "test.eds");
}

// The objects every file must describe, for fixtures that are about others.
const std::string kDevice =
    "[1000]\nParameterName=Device type\nDataType=0x0007\nAccessType=ro\n"
    "[1001]\nParameterName=Error register\nDataType=0x0005\nAccessType=ro\n"
    "[1018]\nParameterName=Identity\nObjectType=0x9\nSubNumber=2\n"
    "[1018sub0]\nParameterName=Count\nDataType=0x0005\nAccessType=ro\nDefaultValue=1\n"
    "[1018sub1]\nParameterName=Vendor-ID\nDataType=0x0007\nAccessType=ro\n";
constexpr std::size_t kDeviceObjects = 3;

// What one entry of an imported dictionary must look like.
struct Expected {
  std::uint16_t index;
  std::uint8_t subindex;
  std::string full_name;
  DataType type;
  Access access;
  std::string default_value;
  bool pdo_mappable;
};

struct GoodFile {
  std::string name;
  std::string text;
  std::size_t objects;
  std::vector<Expected> entries;
};

class EdsImport : public testing::TestWithParam<GoodFile> {};

TEST_P(EdsImport, BuildsTheDictionary) {
  const GoodFile& c = GetParam();
  const ObjectDictionary od = parse(c.text + kDevice);
  EXPECT_EQ(od.objects().size(), c.objects + kDeviceObjects);
  for (const Expected& e : c.entries) {
    SCOPED_TRACE(e.full_name);
    const Variable* v = od.find(e.index, e.subindex);
    ASSERT_NE(v, nullptr);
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

const char* kRecord = R"([2000]
ParameterName=Drive
ObjectType=0x9
SubNumber=3

[2000sub0]
ParameterName=Highest sub-index supported
DataType=0x0005
AccessType=ro
DefaultValue=0x0A

[2000SUB1]
ParameterName=Gain
DataType=0x0008
AccessType=RW
DefaultValue=1.5
PDOMapping=1

[2000Suba]
ParameterName=Offset
DataType=0x0003
AccessType=rww
DefaultValue=-12
)";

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

TEST(EdsImport, NullObjectsGiveNoEntries) {
  const ObjectDictionary od = parse("[0000]\nParameterName=Nothing\nObjectType=0\n" + kDevice);
  EXPECT_EQ(od.objects().size(), kDeviceObjects);
  EXPECT_EQ(od.object(0x0000), nullptr);
}

// A file read with each kind of line end gives the same dictionary, and its
// faults the same line numbers.
TEST(EdsImport, LineEndsLfCrLfAndLoneCr) {
  const std::string good = "; comment first\n" + std::string(kRecord) + kDevice;
  const std::string bad = "; comment first\n[FileInfo]\nstray words\n" + kDevice;
  for (const std::string end : {"\n", "\r\n", "\r", "\r\r\n"}) {
    SCOPED_TRACE(testing::PrintToString(end));
    std::string g, b;
    for (const char c : good)
      c == '\n' ? g += end : g += c;
    for (const char c : bad)
      c == '\n' ? b += end : b += c;
    const ObjectDictionary od = parse(g);
    EXPECT_EQ(od.objects().size(), 1 + kDeviceObjects);
    ASSERT_NE(od.find(0x2000, 10), nullptr);
    EXPECT_EQ(od.find(0x2000, 10)->default_value, "-12");
    // "\r\r\n" is two line ends: every line is followed by an empty one.
    const std::string line = end == "\r\r\n" ? "5" : "3";
    EXPECT_THAT([&] { parse(b); }, ThrowsMessage<EdsError>(StartsWith("test.eds:" + line + ":")));
  }
}

struct BadFile {
  std::string name;
  std::string text;
  std::string message;  ///< the error text starts with this
};

class EdsRejects : public testing::TestWithParam<BadFile> {};

TEST_P(EdsRejects, NamingFileAndLine) {
  const BadFile& c = GetParam();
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

TEST(ImportEds, MissingFileNamesFileAbsoluteFolderAndReason) {
  namespace fs = std::filesystem;
  const fs::path cwd = fs::current_path();
  // In the system's own spelling: "/no/such/dir" is "Z:\no\such\dir" on Windows.
  const std::string root = fs::absolute("/no/such/dir").lexically_normal().string();
  const std::pair<std::string, std::string> cases[] = {
      // The working directory is the folder a bare name is looked for in.
      {"missing.eds", "missing.eds in " + cwd.string()},
      {"no/such/dir/missing.eds",
       "missing.eds in " + (cwd / "no" / "such" / "dir").lexically_normal().string()},
      {"./no/../missing.eds", "missing.eds in " + cwd.string()},
      {"/no/such/dir/missing.eds", "missing.eds in " + root},
  };
  for (const auto& [path, where] : cases) {
    EXPECT_THAT([&] { import_eds(path); }, ThrowsMessage<EdsError>("Cannot read EDS file " + where +
                                                                   ": No such file or directory"))
        << path;
  }
}

TEST(ImportEds, DirectoryIsNotAFile) {
  const auto dir = std::filesystem::temp_directory_path();
  ASSERT_THAT([&] { import_eds(dir.string()); },
              ThrowsMessage<EdsError>(HasSubstr("Is a directory")));
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// "Cannot read EDS file NAME in FOLDER: REASON".
std::string named_in_folder(const std::string& path) {
  const auto full = std::filesystem::absolute(path).lexically_normal();
  return full.filename().string() + " in " + full.parent_path().string();
}

TEST(ImportEds, EndlessOrOversizedInputIsRefusedAtOnceNamingTheFile) {
  test::EndlessInputs inputs(kMaxEdsFileSize, file_text("vantle4.eds"), "; filler\n");
  for (const auto& c : inputs.cases()) {
    SCOPED_TRACE(c.name);
    const std::string error = inputs.within_time(
        c, [&] { return vantle::test::error_text<EdsError>([&] { import_eds(c.path); }); });
    EXPECT_EQ(error, "Cannot read EDS file " + named_in_folder(c.path) + ": " + c.reason);
  }
  // The bound itself is allowed.
  EXPECT_EQ(import_eds(inputs.at_limit()).at("ControlWord").index, 0x6040);
}

TEST(ImportEds, ErrorsNameThePathGiven) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("vantle_eds_test_" + std::to_string(vantle::test::process_id()) + ".eds");
  const std::pair<std::string, std::string> cases[] = {
      {"[1000]\nParameterName=Device type\nDataType=0x0007\nAccessType=ro\n[1001\n",
       ":5: section header without ']'"},
      {"", ": mandatory object 0x1000 is missing"},
  };
  for (const auto& [text, message] : cases) {
    std::ofstream(path, std::ios::binary) << text;
    EXPECT_THAT([&] { import_eds(path.string()); },
                ThrowsMessage<EdsError>(path.string() + message));
  }
  std::filesystem::remove(path);
}

struct NumberCase {
  std::string text;
  std::int64_t value;  ///< with node ID 5
};

class EdsInteger : public testing::TestWithParam<NumberCase> {};

TEST_P(EdsInteger, Evaluates) {
  EXPECT_EQ(eds_integer(GetParam().text, 5), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(NodeIdSpellings, EdsInteger,
                         testing::Values(NumberCase{"$NODEID+0x180", 0x185},
                                         NumberCase{"0x180+$NODEID", 0x185},
                                         NumberCase{"$nodeid + 384", 389}, NumberCase{"$NODEID", 5},
                                         NumberCase{"  $NodeId+0X200 ", 0x205},
                                         NumberCase{"$NODEID+0x80000180", 0x80000185},
                                         NumberCase{"1 + 2 + $NODEID", 8}));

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

INSTANTIATE_TEST_SUITE_P(Bad, EdsIntegerRejects,
                         testing::Values("", " ", "abc", "0x", "0x1G", "08", "1.5", "1 2", "+5",
                                         "$NODEID+", "0x180$NODEID", "$NODEID+$NODEID", "$NODEID-1",
                                         "-0x10", "--1", "$NODE", "0x8000000000000000",
                                         "99999999999999999999"));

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
  EXPECT_EQ(od.find("Drive.Gain"), od.find(0x2000, 1));
  EXPECT_EQ(od.at("ControlWord").index, 0x6040);
  EXPECT_EQ(od.find("Drive"), nullptr);       // a record is no entry
  EXPECT_EQ(od.find("drive.gain"), nullptr);  // names are case-sensitive
  EXPECT_EQ(od.find("Gain"), nullptr);        // sub-entries only with their record
  EXPECT_EQ(od.find(0x2000, 2), nullptr);
  EXPECT_EQ(od.find(0x6041, 0), nullptr);
  EXPECT_EQ(od.object(0x6041), nullptr);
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
  od.add(make_var(0x3000, "Angle"));
  EXPECT_EQ(od.at("Angle").index, 0x3000);
  EXPECT_EQ(od.at("Theta_e").index, 0x3100);
  od.add(make_var(0x3100, "Other"));
  EXPECT_EQ(od.find("Theta_e"), nullptr);
}

TEST(Access, ReadableAndWritable) {
  struct Row {
    Access access;
    bool readable, writable;
  };
  for (const Row& r : {Row{Access::ReadOnly, true, false}, Row{Access::WriteOnly, false, true},
                       Row{Access::ReadWrite, true, true}, Row{Access::ReadWriteRead, true, true},
                       Row{Access::ReadWriteWrite, true, true}, Row{Access::Const, true, false}}) {
    EXPECT_EQ(readable(r.access), r.readable) << static_cast<int>(r.access);
    EXPECT_EQ(writable(r.access), r.writable) << static_cast<int>(r.access);
  }
}

// The controller's own description file, as the program loads it from the
// working directory.
class ShippedEds : public testing::Test {
 protected:
  static void SetUpTestSuite() { od_ = new ObjectDictionary(import_eds("vantle4.eds")); }
  static void TearDownTestSuite() {
    delete od_;
    od_ = nullptr;
  }
  static const ObjectDictionary& od() { return *od_; }

 private:
  static inline ObjectDictionary* od_ = nullptr;
};

TEST_F(ShippedEds, HasEveryNameTheProgramUses) {
  const char* names[] = {
      "ControlWord",
      "StatusWord",
      "SetModeOfOperation",
      "TargetTorque",
      "RatedTorque",
      "TargetVelocity",
      "TargetPosition",
      "ProfileVelocity",
      "HomingOffset",
      "PositionFeedback",
      "VelocityFeedback",
      "CurrentFeedback",
      "Theta_e",
      "HeartbeatPeriod",
      "MfgSoftwareVersion",
      "NetCfg",
      "Save.All",
      "Save.Single",
      "Alpha.Bias",
      "Alpha.Filtered",
      "Alpha.Gainfactor",
      "Alpha.Raw",
      "Beta.Bias",
      "Beta.Filtered",
      "Beta.Gainfactor",
      "Beta.Raw",
      "Calibration.i_cal",
      "Calibration.i_peak",
      "Calibration.poles",
      "Calibration.kt",
      "Calibration.e_zero",
      "Calibration.e_polarity",
      "Motor.id",
      "Motor.ud",
      "Motor.Therm",
      "Amplifier.BusVoltage",
      "Amplifier.Temperature",
      "Encoder.RawPosition",
      "EncoderConfig.Resolution",
      "EncoderConfig.LagFactor",
      "EncoderConfig.UserPolarity",
  };
  for (const char* name : names) {
    const Variable* v = od().find(name);
    ASSERT_NE(v, nullptr) << name;
    EXPECT_EQ(v->full_name, name);
    // Everything the program uses is read or written; defaults evaluate.
    EXPECT_NO_THROW(default_value(*v, 127)) << name;
  }
}

TEST_F(ShippedEds, StoreCodesAddressTheirObjects) {
  const std::pair<std::uint32_t, const char*> codes[] = {
      {3147779, "Alpha.Bias"},
      {3148035, "Beta.Bias"},
      {3147782, "Alpha.Gainfactor"},
      {3148038, "Beta.Gainfactor"},
      {3150081, "Calibration.e_zero"},
      {3150082, "Calibration.e_polarity"},
      {3150597, "EncoderConfig.LagFactor"},
  };
  for (const auto& [code, name] : codes) {
    const Variable& v = od().at(name);
    EXPECT_EQ(v.index * 256u + v.subindex, code) << name;
    EXPECT_TRUE(writable(v.access)) << name;
  }
}

TEST_F(ShippedEds, MonitorObjectsAreMappableWithTheirUnits) {
  struct Row {
    const char* name;
    DataType type;
    std::int64_t default_value;
  };
  for (const Row& r : {Row{"Amplifier.BusVoltage", DataType::Unsigned16, 240},
                       Row{"Amplifier.Temperature", DataType::Integer16, 25},
                       Row{"Motor.Therm", DataType::Integer16, 25},
                       Row{"PositionFeedback", DataType::Integer32, 0},
                       Row{"VelocityFeedback", DataType::Integer32, 0}}) {
    const Variable& v = od().at(r.name);
    EXPECT_TRUE(v.pdo_mappable) << r.name;
    EXPECT_TRUE(readable(v.access)) << r.name;
    EXPECT_EQ(v.type, r.type) << r.name;
    EXPECT_EQ(to_int64(default_value(v, 1)), r.default_value) << r.name;
  }
}

TEST_F(ShippedEds, DriveAndDeviceObjectsAtTheirStandardPlaces) {
  struct Row {
    const char* name;
    std::uint16_t index;
    std::uint8_t subindex;
    DataType type;
  };
  for (const Row& r : {
           Row{"ControlWord", 0x6040, 0, DataType::Unsigned16},
           Row{"StatusWord", 0x6041, 0, DataType::Unsigned16},
           Row{"SetModeOfOperation", 0x6060, 0, DataType::Integer8},
           Row{"PositionFeedback", 0x6064, 0, DataType::Integer32},
           Row{"VelocityFeedback", 0x606C, 0, DataType::Integer32},
           Row{"TargetTorque", 0x6071, 0, DataType::Integer16},
           Row{"RatedTorque", 0x6076, 0, DataType::Unsigned32},
           Row{"CurrentFeedback", 0x6078, 0, DataType::Integer16},
           Row{"TargetPosition", 0x607A, 0, DataType::Integer32},
           Row{"HomingOffset", 0x607C, 0, DataType::Integer32},
           Row{"ProfileVelocity", 0x6081, 0, DataType::Unsigned32},
           Row{"TargetVelocity", 0x60FF, 0, DataType::Integer32},
           Row{"HeartbeatPeriod", 0x1017, 0, DataType::Unsigned16},
           Row{"Save.All", 0x1010, 1, DataType::Unsigned32},
           Row{"Save.Single", 0x1010, 4, DataType::Unsigned32},
       }) {
    const Variable& v = od().at(r.name);
    EXPECT_EQ(v.index, r.index) << r.name;
    EXPECT_EQ(v.subindex, r.subindex) << r.name;
    EXPECT_EQ(v.type, r.type) << r.name;
  }
  // Theta_e takes 32767 and -16384; Motor.ud the ramp's 32000.
  EXPECT_NO_THROW(encode(od().at("Theta_e").type, std::int64_t{-16384}));
  EXPECT_NO_THROW(encode(od().at("Theta_e").type, std::int64_t{32767}));
  EXPECT_NO_THROW(encode(od().at("Motor.ud").type, std::int64_t{32000}));
  EXPECT_NO_THROW(encode(od().at("ProfileVelocity").type, std::int64_t{130000}));
}

TEST_F(ShippedEds, VersionWordAndNodeId) {
  const Variable& version = od().at("MfgSoftwareVersion");
  EXPECT_EQ(version.type, DataType::Unsigned32);
  EXPECT_NE(version.index, 0x100A);
  EXPECT_GE(version.index, 0x2000);
  EXPECT_EQ(default_value(version, 1), Value(std::uint64_t{0x01000003}));

  const Variable& net = od().at("NetCfg");
  EXPECT_EQ(net.type, DataType::Unsigned8);
  EXPECT_TRUE(writable(net.access));
  EXPECT_GE(net.index, 0x2000);
  EXPECT_LT(net.index, 0x6000);
  EXPECT_EQ(default_value(net, 42), Value(std::uint64_t{42}));
}

TEST_F(ShippedEds, PdoCommunicationAndMappingObjects) {
  for (unsigned n = 0; n < 4; ++n) {
    SCOPED_TRACE("PDO " + std::to_string(n + 1));
    const Variable* rx_cob = od().find(static_cast<std::uint16_t>(0x1400 + n), 1);
    const Variable* tx_cob = od().find(static_cast<std::uint16_t>(0x1800 + n), 1);
    ASSERT_NE(rx_cob, nullptr);
    ASSERT_NE(tx_cob, nullptr);
    EXPECT_EQ(default_value(*rx_cob, 5), Value(std::uint64_t{0x205 + 0x100 * n}));
    EXPECT_EQ(default_value(*tx_cob, 5), Value(std::uint64_t{0x185 + 0x100 * n}));
    for (std::uint16_t base : {0x1400, 0x1800}) {
      const Variable* tt = od().find(static_cast<std::uint16_t>(base + n), 2);
      ASSERT_NE(tt, nullptr);
      EXPECT_EQ(tt->type, DataType::Unsigned8);
    }
    for (std::uint16_t base : {0x1600, 0x1A00}) {
      const auto index = static_cast<std::uint16_t>(base + n);
      const Variable* count = od().find(index, 0);
      ASSERT_NE(count, nullptr);
      EXPECT_EQ(count->type, DataType::Unsigned8);
      EXPECT_TRUE(writable(count->access));
      for (std::uint8_t sub = 1; sub <= 8; ++sub) {
        const Variable* entry = od().find(index, sub);
        ASSERT_NE(entry, nullptr) << std::hex << index << " sub " << int{sub};
        EXPECT_EQ(entry->type, DataType::Unsigned32);
        EXPECT_TRUE(writable(entry->access));
      }
    }
    EXPECT_EQ(od().find(static_cast<std::uint16_t>(0x1800 + n), 3)->type, DataType::Unsigned16);
    EXPECT_EQ(od().find(static_cast<std::uint16_t>(0x1800 + n), 5)->type, DataType::Unsigned16);
  }
  for (std::uint16_t index : {0x1000, 0x1001, 0x1018}) {
    EXPECT_NE(od().find(index, index == 0x1018 ? 1 : 0), nullptr) << std::hex << index;
  }
}

// Other tools read the object lists of the file; they must match its objects.
TEST_F(ShippedEds, ObjectListsMatchTheObjects) {
  std::ifstream in("vantle4.eds");
  ASSERT_TRUE(in);
  std::set<std::uint16_t> listed;
  std::string line;
  bool in_list = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.starts_with("[")) {
      in_list = line == "[MandatoryObjects]" || line == "[OptionalObjects]" ||
                line == "[ManufacturerObjects]";
      continue;
    }
    const std::size_t eq = line.find("=0x");
    if (!in_list || eq == std::string::npos)
      continue;
    EXPECT_TRUE(
        listed.insert(static_cast<std::uint16_t>(std::stoul(line.substr(eq + 1), nullptr, 16)))
            .second)
        << line;
  }
  std::set<std::uint16_t> present;
  for (const auto& [index, obj] : od().objects())
    present.insert(index);
  EXPECT_EQ(listed, present);
}

}  // namespace
}  // namespace vantle::canopen
