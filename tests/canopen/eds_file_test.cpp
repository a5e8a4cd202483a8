// EDS files read from disk: a file that cannot be read named with its folder,
// inputs past the bound refused at once, and the controller's own file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "canopen/eds.hpp"
#include "canopen/errors.hpp"
#include "canopen/object_dictionary.hpp"
#include "support/endless_inputs.hpp"
#include "support/error_text.hpp"
#include "support/portable.hpp"

namespace vantle::canopen {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

// The error names the file and its folder separately, with the folder absolute and normalised, so
// the message still helps when the program was started from an unexpected directory.
TEST(ImportEds, MissingFileNamesFileAbsoluteFolderAndReason) {
  namespace fs = std::filesystem;
  const fs::path cwd = fs::current_path();
  // In the system's own spelling: "/no/such/dir" is "Z:\no\such\dir" on Windows.
  const std::string root = fs::absolute("/no/such/dir").lexically_normal().string();
  // "./no/../missing.eds" drops "no/.." by text alone, so the expected folder is the working
  // directory even though no folder "no" has to exist.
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

// The temporary directory exists, so the refusal comes from its kind and not from absence. Only
// the reason is matched, since the folder text differs between machines.
TEST(ImportEds, DirectoryIsNotAFile) {
  const auto dir = std::filesystem::temp_directory_path();
  ASSERT_THAT([&] { import_eds(dir.string()); },
              ThrowsMessage<EdsError>(HasSubstr("Is a directory")));
}

// Binary mode keeps the bytes, carriage returns included, as they are on disk. A file that cannot
// be opened gives an empty string, not an error.
std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// "Cannot read EDS file NAME in FOLDER: REASON".
std::string named_in_folder(const std::string& path) {
  // The path is made absolute and normalised before it is split; a bare "a.eds" would otherwise
  // have an empty parent. With /work as the working directory it gives "a.eds in /work".
  const auto full = std::filesystem::absolute(path).lexically_normal();
  return full.filename().string() + " in " + full.parent_path().string();
}

// The filler starts with ';', which the parser takes as a comment, so lines of it add length to
// the controller's file without adding objects.
TEST(ImportEds, EndlessOrOversizedInputIsRefusedAtOnceNamingTheFile) {
  test::EndlessInputs inputs(kMaxEdsFileSize, file_text("vantle4.eds"), "; filler\n");
  for (const auto& c : inputs.cases()) {
    SCOPED_TRACE(c.name);
    // An import that waited for the end of an endless source would never return, so it runs
    // through within_time instead of being called directly.
    const std::string error = inputs.within_time(
        c, [&] { return vantle::test::error_text<EdsError>([&] { import_eds(c.path); }); });
    EXPECT_EQ(error, "Cannot read EDS file " + named_in_folder(c.path) + ": " + c.reason);
  }
  // The bound itself is allowed.
  EXPECT_EQ(import_eds(inputs.at_limit()).at("ControlWord").index, 0x6040);
}

TEST(ImportEds, ErrorsNameThePathGiven) {
  // The process id in the name keeps two test runs on one machine from writing over each other's
  // file.
  const auto path = std::filesystem::temp_directory_path() /
                    ("vantle_eds_test_" + std::to_string(vantle::test::process_id()) + ".eds");
  // The unclosed header is the fifth line of its text, hence ":5:". The empty text has no line to
  // blame, so its message follows the path directly.
  const std::pair<std::string, std::string> cases[] = {
      {"[1000]\nParameterName=Device type\nDataType=0x0007\nAccessType=ro\n[1001\n",
       ":5: section header without ']'"},
      {"", ": mandatory object 0x1000 is missing"},
  };
  for (const auto& [text, message] : cases) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the import opens it. Opening also truncates, so the second, empty text really
    // leaves an empty file.
    std::ofstream(path, std::ios::binary) << text;
    EXPECT_THAT([&] { import_eds(path.string()); },
                ThrowsMessage<EdsError>(path.string() + message));
  }
  // EXPECT lets the test go on after a mismatch, so the file is removed in that case too.
  std::filesystem::remove(path);
}

// The controller's own description file, as the program loads it from the
// working directory.
class ShippedEds : public testing::Test {
 protected:
  // The file is parsed once for the suite. The tests share the result through od(), which is
  // const, so none of them can change what the next one sees.
  static void SetUpTestSuite() { od_ = new ObjectDictionary(import_eds("vantle4.eds")); }
  static void TearDownTestSuite() {
    // Resetting the pointer leaves nothing dangling between teardown and another setup, as when
    // the tests are repeated in one process.
    delete od_;
    od_ = nullptr;
  }
  // Valid only between the suite's setup and teardown, because the pointer is dereferenced
  // unchecked.
  static const ObjectDictionary& od() { return *od_; }

 private:
  static inline ObjectDictionary* od_ = nullptr;
};

TEST_F(ShippedEds, HasEveryNameTheProgramUses) {
  // A dotted name is the object's name followed by that of its sub-entry; a name without a dot is
  // a plain variable.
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
  // Defaults are evaluated for node 127, the highest CANopen node id, so one that adds the node id
  // must still fit its type there.
  for (const char* name : names) {
    const Variable* v = od().find(name);
    // ASSERT ends the test here because the next lines dereference the pointer.
    ASSERT_NE(v, nullptr) << name;
    EXPECT_EQ(v->full_name, name);
    // Everything the program uses is read or written; defaults evaluate.
    EXPECT_NO_THROW(default_value(*v, 127)) << name;
  }
}

TEST_F(ShippedEds, StoreCodesAddressTheirObjects) {
  // Each code packs an index and a subindex into one number: 3147779 is 0x300803, which is index
  // 0x3008, subindex 3.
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
    // The subindex fills the low byte and the index the bits above it. The largest result is
    // 0xFFFFFF, so 32 bits cannot overflow.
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
    // Converting to a signed 64-bit number lets unsigned and signed objects be compared with one
    // expected column.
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
  // Plain variables sit at subindex 0. The two Save rows are entries 1 and 4 of the one object at
  // 0x1010.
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
    // The type decides how many bytes a transfer carries, so a right address with a wrong type
    // would still fail on the bus.
    EXPECT_EQ(v.type, r.type) << r.name;
  }
  // Theta_e takes 32767 and -16384; Motor.ud the ramp's 32000.
  EXPECT_NO_THROW(encode(od().at("Theta_e").type, std::int64_t{-16384}));
  EXPECT_NO_THROW(encode(od().at("Theta_e").type, std::int64_t{32767}));
  EXPECT_NO_THROW(encode(od().at("Motor.ud").type, std::int64_t{32000}));
  // 130000 is above 65535, so a 16-bit type could not hold it.
  EXPECT_NO_THROW(encode(od().at("ProfileVelocity").type, std::int64_t{130000}));
}

TEST_F(ShippedEds, VersionWordAndNodeId) {
  const Variable& version = od().at("MfgSoftwareVersion");
  EXPECT_EQ(version.type, DataType::Unsigned32);
  // 0x100A is the standard place of the software version, where it is a text. This one is a 32-bit
  // number, so it must lie outside the standard area.
  EXPECT_NE(version.index, 0x100A);
  EXPECT_GE(version.index, 0x2000);
  EXPECT_EQ(default_value(version, 1), Value(std::uint64_t{0x01000003}));

  const Variable& net = od().at("NetCfg");
  EXPECT_EQ(net.type, DataType::Unsigned8);
  EXPECT_TRUE(writable(net.access));
  EXPECT_GE(net.index, 0x2000);
  EXPECT_LT(net.index, 0x6000);
  // Evaluating for node 42 must give 42, which shows that the default follows the node id.
  EXPECT_EQ(default_value(net, 42), Value(std::uint64_t{42}));
}

TEST_F(ShippedEds, PdoCommunicationAndMappingObjects) {
  // The objects of the four PDOs have consecutive indexes: n = 3 checks 0x1403, 0x1803, 0x1603 and
  // 0x1A03.
  for (unsigned n = 0; n < 4; ++n) {
    SCOPED_TRACE("PDO " + std::to_string(n + 1));
    const Variable* rx_cob = od().find(static_cast<std::uint16_t>(0x1400 + n), 1);
    const Variable* tx_cob = od().find(static_cast<std::uint16_t>(0x1800 + n), 1);
    ASSERT_NE(rx_cob, nullptr);
    ASSERT_NE(tx_cob, nullptr);
    // The identifier is a base plus the node id, here 5, and each further PDO adds 0x100. For n =
    // 3 that is 0x505 to receive and 0x485 to send.
    EXPECT_EQ(default_value(*rx_cob, 5), Value(std::uint64_t{0x205 + 0x100 * n}));
    EXPECT_EQ(default_value(*tx_cob, 5), Value(std::uint64_t{0x185 + 0x100 * n}));
    for (std::uint16_t base : {0x1400, 0x1800}) {
      const Variable* tt = od().find(static_cast<std::uint16_t>(base + n), 2);
      ASSERT_NE(tt, nullptr);
      EXPECT_EQ(tt->type, DataType::Unsigned8);
    }
    // Subindex 0 holds the number of mapped objects and 1 to 8 the entries. All must be writable
    // for the mapping to be changed over the bus.
    for (std::uint16_t base : {0x1600, 0x1A00}) {
      const auto index = static_cast<std::uint16_t>(base + n);
      const Variable* count = od().find(index, 0);
      ASSERT_NE(count, nullptr);
      EXPECT_EQ(count->type, DataType::Unsigned8);
      EXPECT_TRUE(writable(count->access));
      for (std::uint8_t sub = 1; sub <= 8; ++sub) {
        const Variable* entry = od().find(index, sub);
        // The subindex is widened to int because a std::uint8_t would be printed as a character.
        ASSERT_NE(entry, nullptr) << std::hex << index << " sub " << int{sub};
        EXPECT_EQ(entry->type, DataType::Unsigned32);
        EXPECT_TRUE(writable(entry->access));
      }
    }
    EXPECT_EQ(od().find(static_cast<std::uint16_t>(0x1800 + n), 3)->type, DataType::Unsigned16);
    EXPECT_EQ(od().find(static_cast<std::uint16_t>(0x1800 + n), 5)->type, DataType::Unsigned16);
  }
  for (std::uint16_t index : {0x1000, 0x1001, 0x1018}) {
    // 0x1018 is a record, so its first real entry is looked up instead of the count at subindex 0.
    EXPECT_NE(od().find(index, index == 0x1018 ? 1 : 0), nullptr) << std::hex << index;
  }
}

// Other tools read the object lists of the file; they must match its objects.
TEST_F(ShippedEds, ObjectListsMatchTheObjects) {
  // The lists are read from the raw text, independently of the parser, and then compared with the
  // dictionary it built.
  std::ifstream in("vantle4.eds");
  ASSERT_TRUE(in);
  std::set<std::uint16_t> listed;
  std::string line;
  bool in_list = false;
  while (std::getline(in, line)) {
    // getline strips only the line feed, and a leftover carriage return would make the header
    // comparison below fail.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.starts_with("[")) {
      in_list = line == "[MandatoryObjects]" || line == "[OptionalObjects]" ||
                line == "[ManufacturerObjects]";
      continue;
    }
    // "1=0x1000" counts as an entry, while a decimal count such as "SupportedObjects=3" does not
    // match and is skipped.
    const std::size_t eq = line.find("=0x");
    if (!in_list || eq == std::string::npos)
      continue;
    // insert reports false for an index already in the set, so one listed twice fails, even when
    // the two are in different lists.
    EXPECT_TRUE(
        listed.insert(static_cast<std::uint16_t>(std::stoul(line.substr(eq + 1), nullptr, 16)))
            .second)
        << line;
  }
  std::set<std::uint16_t> present;
  for (const auto& [index, obj] : od().objects())
    present.insert(index);
  // Equality checks both directions: a listed index without an object fails, and so does an object
  // in no list.
  EXPECT_EQ(listed, present);
}

}  // namespace
}  // namespace vantle::canopen
