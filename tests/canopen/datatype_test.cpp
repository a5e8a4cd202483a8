#include "canopen/datatype.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "canopen/errors.hpp"

namespace vantle::canopen {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string show(const Value& v) {
  if (auto* i = std::get_if<std::int64_t>(&v))
    return "int64 " + std::to_string(*i);
  if (auto* u = std::get_if<std::uint64_t>(&v))
    return "uint64 " + std::to_string(*u);
  if (auto* d = std::get_if<double>(&v))
    return "double " + std::to_string(*d);
  return "bytes \"" + std::get<std::string>(v) + "\"";
}

// A value, its encoding, and the value decoding gives back (the same value
// unless the type narrows it).
struct RoundTrip {
  DataType type;
  Value value;
  Bytes bytes;
};

class EncodeDecode : public testing::TestWithParam<RoundTrip> {};

TEST_P(EncodeDecode, EncodesLittleEndianAndDecodesBack) {
  const RoundTrip& c = GetParam();
  EXPECT_EQ(encode(c.type, c.value), c.bytes) << type_name(c.type) << " " << show(c.value);
  const Value back = decode(c.type, c.bytes);
  EXPECT_EQ(back, c.value) << type_name(c.type) << " decoded " << show(back);
}

constexpr auto kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr auto kU64Max = std::numeric_limits<std::uint64_t>::max();

INSTANTIATE_TEST_SUITE_P(
    AllFixedTypes, EncodeDecode,
    testing::Values(
        RoundTrip{DataType::Boolean, std::uint64_t{0}, {0x00}},
        RoundTrip{DataType::Boolean, std::uint64_t{1}, {0x01}},
        RoundTrip{DataType::Integer8, std::int64_t{-1}, {0xFF}},
        RoundTrip{DataType::Integer8, std::int64_t{-128}, {0x80}},
        RoundTrip{DataType::Integer8, std::int64_t{127}, {0x7F}},
        RoundTrip{DataType::Unsigned8, std::uint64_t{255}, {0xFF}},
        RoundTrip{DataType::Integer16, std::int64_t{-2}, {0xFE, 0xFF}},
        RoundTrip{DataType::Unsigned16, std::uint64_t{0x1234}, {0x34, 0x12}},
        RoundTrip{DataType::Integer24, std::int64_t{-1}, {0xFF, 0xFF, 0xFF}},
        RoundTrip{DataType::Integer24, std::int64_t{-0x800000}, {0x00, 0x00, 0x80}},
        RoundTrip{DataType::Integer24, std::int64_t{0x7FFFFF}, {0xFF, 0xFF, 0x7F}},
        RoundTrip{DataType::Unsigned24, std::uint64_t{0xABCDEF}, {0xEF, 0xCD, 0xAB}},
        RoundTrip{DataType::Integer32, std::int64_t{-16384}, {0x00, 0xC0, 0xFF, 0xFF}},
        RoundTrip{DataType::Unsigned32, std::uint64_t{0x65766173}, {'s', 'a', 'v', 'e'}},
        RoundTrip{DataType::Integer40, std::int64_t{-2}, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF}},
        RoundTrip{DataType::Unsigned40, std::uint64_t{0xFF00000001}, {1, 0, 0, 0, 0xFF}},
        RoundTrip{DataType::Integer48, std::int64_t{-0x800000000000}, {0, 0, 0, 0, 0, 0x80}},
        RoundTrip{DataType::Unsigned48, std::uint64_t{0x0102030405}, {5, 4, 3, 2, 1, 0}},
        RoundTrip{DataType::Integer56,
                  std::int64_t{0x7FFFFFFFFFFFFF},
                  {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
        RoundTrip{DataType::Unsigned56,
                  std::uint64_t{0xFFFFFFFFFFFFFF},
                  {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        RoundTrip{DataType::Integer64, kI64Min, {0, 0, 0, 0, 0, 0, 0, 0x80}},
        RoundTrip{DataType::Unsigned64, kU64Max, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        RoundTrip{DataType::Real32, 1.5, {0x00, 0x00, 0xC0, 0x3F}},
        RoundTrip{DataType::Real32, -2.0, {0x00, 0x00, 0x00, 0xC0}},
        RoundTrip{DataType::Real64, 1.5, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
        RoundTrip{DataType::VisibleString,
                  std::string("Vantle 4"),
                  {'V', 'a', 'n', 't', 'l', 'e', ' ', '4'}},
        RoundTrip{DataType::OctetString, std::string("\x01\x00\xFF", 3), {0x01, 0x00, 0xFF}},
        RoundTrip{DataType::Domain, std::string(), {}}));

// A value of another kind than the type's own: what goes on the bus and what
// reading it back gives.
struct Conversion {
  DataType type;
  Value given;
  Bytes bytes;
  Value read_back;
};

class Converts : public testing::TestWithParam<Conversion> {};

TEST_P(Converts, ToTheTypesOwnValue) {
  const Conversion& c = GetParam();
  EXPECT_EQ(encode(c.type, c.given), c.bytes) << type_name(c.type) << " " << show(c.given);
  EXPECT_EQ(decode(c.type, c.bytes), c.read_back) << type_name(c.type);
}

INSTANTIATE_TEST_SUITE_P(
    RealsToIntegersRoundHalfToEven, Converts,
    testing::Values(
        Conversion{DataType::Integer32, 2.5, {2, 0, 0, 0}, std::int64_t{2}},
        Conversion{DataType::Integer32, 3.5, {4, 0, 0, 0}, std::int64_t{4}},
        Conversion{DataType::Integer32, -2.5, {0xFE, 0xFF, 0xFF, 0xFF}, std::int64_t{-2}},
        Conversion{DataType::Integer32, -3.5, {0xFC, 0xFF, 0xFF, 0xFF}, std::int64_t{-4}},
        Conversion{DataType::Integer16, 0.5, {0, 0}, std::int64_t{0}},
        Conversion{DataType::Integer16, -0.5, {0, 0}, std::int64_t{0}},
        Conversion{DataType::Integer16, 2.4999999, {2, 0}, std::int64_t{2}},
        Conversion{DataType::Integer16, 2.5000001, {3, 0}, std::int64_t{3}},
        Conversion{DataType::Unsigned16, 4403.5, {0x34, 0x11}, std::uint64_t{4404}},
        Conversion{DataType::Unsigned16, 4402.5, {0x32, 0x11}, std::uint64_t{4402}},
        Conversion{DataType::Integer8, -1.0, {0xFF}, std::int64_t{-1}},
        Conversion{DataType::Integer8, 126.5, {126}, std::int64_t{126}},
        Conversion{DataType::Boolean, 1.0, {1}, std::uint64_t{1}},
        Conversion{DataType::Integer32,
                   131241.65680473374,
                   {0xAA, 0x00, 0x02, 0x00},
                   std::int64_t{131242}},
        // Signed and unsigned integers cross over where the value fits.
        Conversion{DataType::Unsigned8, std::int64_t{200}, {200}, std::uint64_t{200}},
        Conversion{DataType::Integer8, std::uint64_t{5}, {5}, std::int64_t{5}}));

INSTANTIATE_TEST_SUITE_P(
    ToReals, Converts,
    testing::Values(
        Conversion{DataType::Real32, std::int64_t{-3}, {0x00, 0x00, 0x40, 0xC0}, -3.0},
        Conversion{DataType::Real64, std::uint64_t{4096}, {0, 0, 0, 0, 0, 0, 0xB0, 0x40}, 4096.0},
        // REAL32 keeps the nearest float.
        Conversion{DataType::Real32, 0.1, {0xCD, 0xCC, 0xCC, 0x3D}, static_cast<double>(0.1f)},
        Conversion{DataType::Real32, 12.5, {0x00, 0x00, 0x48, 0x41}, 12.5},
        // Just above FLT_MAX, but nearer to it than to the overflow point.
        Conversion{
            DataType::Real32, 3.4028235e38, {0xFF, 0xFF, 0x7F, 0x7F}, static_cast<double>(FLT_MAX)},
        Conversion{DataType::Real32,
                   -std::numeric_limits<double>::infinity(),
                   {0x00, 0x00, 0x80, 0xFF},
                   -std::numeric_limits<double>::infinity()}));

// Values that their type cannot hold.
struct Rejected {
  DataType type;
  Value value;
};

class EncodeRejects : public testing::TestWithParam<Rejected> {};

TEST_P(EncodeRejects, WithValueError) {
  const Rejected& c = GetParam();
  EXPECT_THROW(encode(c.type, c.value), ValueError) << type_name(c.type) << " " << show(c.value);
}

INSTANTIATE_TEST_SUITE_P(
    OutOfRange, EncodeRejects,
    testing::Values(
        Rejected{DataType::Unsigned8, std::int64_t{256}},
        Rejected{DataType::Unsigned8, std::int64_t{-1}},
        Rejected{DataType::Integer8, std::int64_t{128}},
        Rejected{DataType::Integer8, std::int64_t{-129}},
        Rejected{DataType::Integer8, 127.5},  // rounds to 128
        Rejected{DataType::Integer8, -128.6}, Rejected{DataType::Boolean, std::uint64_t{2}},
        Rejected{DataType::Integer24, std::int64_t{0x800000}},
        Rejected{DataType::Unsigned24, std::uint64_t{0x1000000}},
        Rejected{DataType::Integer16, std::uint64_t{kU64Max}}, Rejected{DataType::Unsigned16, -0.6},
        Rejected{DataType::Integer64, std::uint64_t{kU64Max}},
        Rejected{DataType::Integer64, 9223372036854775808.0},
        Rejected{DataType::Unsigned64, 18446744073709551616.0},
        Rejected{DataType::Unsigned64, -1.0}, Rejected{DataType::Unsigned32, std::nan("")},
        Rejected{DataType::Integer32, std::numeric_limits<double>::infinity()},
        Rejected{DataType::Real32, 3.5e38}, Rejected{DataType::Real32, -1e39},
        Rejected{DataType::Real32, 340282356779733661637539395458142568448.0}));

INSTANTIATE_TEST_SUITE_P(WrongKind, EncodeRejects,
                         testing::Values(Rejected{DataType::Unsigned16, std::string("12")},
                                         Rejected{DataType::Real32, std::string("1.5")},
                                         Rejected{DataType::VisibleString, std::int64_t{1}},
                                         Rejected{DataType::Domain, 1.0},
                                         Rejected{static_cast<DataType>(0x0C), std::int64_t{1}}));

TEST(Encode, LargestIntegersPass) {
  EXPECT_EQ(encode(DataType::Integer64, -9223372036854775808.0),
            (Bytes{0, 0, 0, 0, 0, 0, 0, 0x80}));
  EXPECT_EQ(encode(DataType::Unsigned64, 18446744073709549568.0),
            (Bytes{0, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

struct WrongSize {
  DataType type;
  Bytes bytes;
};

class DecodeRejects : public testing::TestWithParam<WrongSize> {};

TEST_P(DecodeRejects, AnyButTheExactSize) {
  EXPECT_THROW(decode(GetParam().type, GetParam().bytes), ValueError)
      << type_name(GetParam().type) << " from " << GetParam().bytes.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Sizes, DecodeRejects,
                         testing::Values(WrongSize{DataType::Boolean, {}},
                                         WrongSize{DataType::Unsigned16, {1}},
                                         WrongSize{DataType::Unsigned16, {1, 2, 3}},
                                         WrongSize{DataType::Integer8, {1, 0, 0, 0}},
                                         WrongSize{DataType::Integer24, {1, 2, 3, 4}},
                                         WrongSize{DataType::Real32, {0, 0, 0, 0, 0, 0, 0, 0}},
                                         WrongSize{DataType::Real64, {0, 0, 0, 0}},
                                         WrongSize{static_cast<DataType>(0x0C), {0, 0, 0, 0}}));

TEST(Decode, BooleanReadsAnyNonZeroByteAsTrue) {
  EXPECT_EQ(decode(DataType::Boolean, Bytes{0xFF}), Value(std::uint64_t{1}));
}

TEST(NumericViews, RoundAndReject) {
  EXPECT_EQ(to_int64(2.5), 2);
  EXPECT_EQ(to_int64(-3.5), -4);
  EXPECT_EQ(to_int64(std::uint64_t{7}), 7);
  EXPECT_EQ(to_int64(kI64Min), kI64Min);
  EXPECT_THROW(to_int64(std::uint64_t{kU64Max}), ValueError);
  EXPECT_THROW(to_int64(1e19), ValueError);
  EXPECT_THROW(to_int64(std::nan("")), ValueError);
  EXPECT_THROW(to_int64(std::string("1")), ValueError);

  EXPECT_EQ(to_double(std::int64_t{-3}), -3.0);
  EXPECT_EQ(to_double(kU64Max), 18446744073709551616.0);
  EXPECT_THROW(to_double(std::string("1")), ValueError);
}

TEST(TypeTable, KnownCodesAndSizes) {
  for (std::uint16_t code : {0x00, 0x0C, 0x0D, 0x0E, 0x17, 0x1C, 0x20}) {
    EXPECT_FALSE(is_known(code)) << std::hex << code;
  }
  for (std::uint16_t code : {0x01, 0x09, 0x0F, 0x10, 0x16, 0x18, 0x1B}) {
    EXPECT_TRUE(is_known(code)) << std::hex << code;
  }
  EXPECT_EQ(size_bits(DataType::Unsigned24), 24u);
  EXPECT_EQ(size_bits(DataType::Boolean), 8u);
  EXPECT_EQ(size_bits(DataType::VisibleString), 0u);
  EXPECT_EQ(type_name(DataType::Unsigned16), "UNSIGNED16");
  EXPECT_EQ(type_name(DataType::VisibleString), "VISIBLE_STRING");
  EXPECT_TRUE(is_unsigned_integer(DataType::Boolean));
  EXPECT_FALSE(is_integer(DataType::Real32));
  EXPECT_TRUE(is_bytes(DataType::Domain));
}

// The SDO failure texts go to the log as they stand.
TEST(SdoErrors, TextsNameNodeAddressAndCause) {
  const SdoNoResponseError none(5, 0x6040, 0);
  EXPECT_STREQ(none.what(), "No SDO response received from node 5 for 0x6040:00");
  EXPECT_EQ(none.node(), 5);

  const SdoAbortError abort(0x06020000, 12, 0x3013, 5);
  EXPECT_STREQ(abort.what(),
               "SDO abort 0x06020000 from node 12 at 0x3013:05: Object does not exist in the "
               "object dictionary");
  EXPECT_EQ(abort.code(), 0x06020000u);
  EXPECT_EQ(abort.index(), 0x3013);
  EXPECT_EQ(abort.subindex(), 5);

  const SdoAbortError unknown(0x0800ABCD, 1, 0x1A0F, 0xFF);
  EXPECT_STREQ(unknown.what(), "SDO abort 0x0800ABCD from node 1 at 0x1A0F:FF: Unknown abort code");

  const SdoProtocolError protocol(0x05040001, "Unexpected server command", 3, 0x1018, 1);
  EXPECT_STREQ(protocol.what(), "Unexpected server command (sent abort 0x05040001)");
  EXPECT_EQ(protocol.code(), 0x05040001u);
}

TEST(SdoErrors, AbortDescriptions) {
  EXPECT_EQ(abort_description(0x05040000), "SDO protocol timed out");
  EXPECT_EQ(abort_description(0x06010002), "Attempt to write a read only object");
  EXPECT_EQ(abort_description(0x06090011), "Sub-index does not exist");
  EXPECT_EQ(abort_description(0x08000024), "No data available");
  EXPECT_EQ(abort_description(0), "Unknown abort code");
  for (AbortCode code : {AbortCode::ToggleBit,
                         AbortCode::Timeout,
                         AbortCode::BadCommand,
                         AbortCode::OutOfMemory,
                         AbortCode::UnsupportedAccess,
                         AbortCode::WriteOnly,
                         AbortCode::ReadOnly,
                         AbortCode::NoObject,
                         AbortCode::NotMappable,
                         AbortCode::PdoLengthExceeded,
                         AbortCode::ParameterIncompatible,
                         AbortCode::HardwareError,
                         AbortCode::LengthMismatch,
                         AbortCode::LengthTooHigh,
                         AbortCode::LengthTooLow,
                         AbortCode::NoSubindex,
                         AbortCode::ValueRange,
                         AbortCode::ValueTooHigh,
                         AbortCode::ValueTooLow,
                         AbortCode::General,
                         AbortCode::DataTransfer,
                         AbortCode::LocalControl,
                         AbortCode::DeviceState,
                         AbortCode::NoDictionary}) {
    EXPECT_NE(abort_description(static_cast<std::uint32_t>(code)), "Unknown abort code")
        << std::hex << static_cast<std::uint32_t>(code);
  }
}

}  // namespace
}  // namespace vantle::canopen
