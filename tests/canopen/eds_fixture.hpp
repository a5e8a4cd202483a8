// What the EDS tests share: parsing a text as a file, the objects every file
// must describe, and a record written with sub-entry sections.
#pragma once

#include <cstddef>
#include <sstream>
#include <string>

#include "canopen/eds.hpp"
#include "canopen/object_dictionary.hpp"

namespace vantle::canopen::eds_fixture {

inline ObjectDictionary parse(const std::string& text) {
  std::istringstream in(text);
  return parse_eds(in, "test.eds");
}

// The objects every file must describe, for fixtures that are about others.
inline const std::string kDevice =
    "[1000]\nParameterName=Device type\nDataType=0x0007\nAccessType=ro\n"
    "[1001]\nParameterName=Error register\nDataType=0x0005\nAccessType=ro\n"
    "[1018]\nParameterName=Identity\nObjectType=0x9\nSubNumber=2\n"
    "[1018sub0]\nParameterName=Count\nDataType=0x0005\nAccessType=ro\nDefaultValue=1\n"
    "[1018sub1]\nParameterName=Vendor-ID\nDataType=0x0007\nAccessType=ro\n";
inline constexpr std::size_t kDeviceObjects = 3;

// A record with sub-entry sections, its names and keys in mixed case.
inline constexpr const char* kRecord = R"([2000]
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

}  // namespace vantle::canopen::eds_fixture
