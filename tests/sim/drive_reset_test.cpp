// Stored values over resets, as the drive model sees them: the parameters
// come back from non-volatile memory, the firmware's own state starts afresh.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "drive_fixture.hpp"
#include "sim/vantle/bootloader_code.hpp"

namespace vantle::sim {
namespace {

constexpr std::int64_t kSaveSignature = 0x65766173;
constexpr std::uint16_t kStatePattern = 0x6F;
constexpr std::uint16_t kSwitchOnDisabled = 0x40;
constexpr std::uint16_t kEnabled = 0x27;
constexpr std::uint16_t kBit12 = 0x1000;

class DriveResetTest : public test::DriveTest {
 protected:
  std::int64_t store_code(const char* name) {
    const auto& v = vantle_dictionary()->at(name);
    return v.index * 256 + v.subindex;
  }
  std::uint16_t state_pattern() { return read("StatusWord") & kStatePattern; }

  struct Reset {
    const char* what;
    std::function<void(DriveResetTest&)> run;
  };
  static std::vector<Reset> resets() {
    return {
        {"reset node", [](DriveResetTest& t) { t.nmt(0x81, 3); }},
        {"reset of all nodes", [](DriveResetTest& t) { t.nmt(0x81, 0); }},
        {"power cycle",
         [](DriveResetTest& t) {
           t.sim_->set_powered(false);
           t.sim_->set_powered(true);
           t.settle();
         }},
        {"out of the bootloader",
         [](DriveResetTest& t) {
           const std::array<std::uint8_t, 2> code{kBootloaderEntryCode & 0xFF,
                                                  kBootloaderEntryCode >> 8};
           t.network_->send_message(3, code);
           t.settle();
           EXPECT_TRUE(t.sim_->in_bootloader());
           t.nmt(0x81, 3);
         }},
    };
  }
};

TEST_F(DriveResetTest, StoredParametersComeBackAndUnstoredOnesDoNot) {
  for (const auto& reset : resets()) {
    SCOPED_TRACE(reset.what);
    // Stored one by one, stored all at once, and changed after the store.
    write("ProfileVelocity", 20000);
    write("Save.Single", store_code("ProfileVelocity"));
    write("HomingOffset", 500);
    write("Calibration.e_zero", 321);
    node_->write("EncoderConfig.LagFactor", 7.5);
    write("Save.All", kSaveSignature);
    write("ProfileVelocity", 99999);
    write("Calibration.e_zero", 5);
    node_->write("EncoderConfig.LagFactor", 3.0);
    write("Alpha.Bias", 2060);  // never stored
    reset.run(*this);
    EXPECT_EQ(read("ProfileVelocity"), 20000);
    EXPECT_EQ(read("HomingOffset"), 500);
    EXPECT_EQ(read("Calibration.e_zero"), 321);
    EXPECT_EQ(read_real("EncoderConfig.LagFactor"), 7.5);
    EXPECT_EQ(read("Alpha.Bias"), 2048);
    EXPECT_EQ(state_pattern(), kSwitchOnDisabled);

    // The restarted firmware works with the restored values: homing ends on
    // the stored offset, a move runs at the stored profile velocity.
    enable(6);
    write("ControlWord", 31);
    EXPECT_GT(time_until([&] { return (read("StatusWord") & kBit12) != 0; }, 0.01, 2.0), 0);
    EXPECT_EQ(read("PositionFeedback"), 500);
    write("SetModeOfOperation", 1);
    write("ControlWord", 15);
    write("TargetPosition", 100000);
    write("ControlWord", 31);
    run(0.5);
    EXPECT_EQ(read("VelocityFeedback"), 20000);
    write("ControlWord", 0);
    run(1.0);
  }
}

TEST_F(DriveResetTest, TheFirmwareStartsAfreshFromTheEncodersReading) {
  for (const auto& reset : resets()) {
    SCOPED_TRACE(reset.what);
    // At rest with the counter far from the encoder's turn.
    enable(1);
    write("ProfileVelocity", 40000);
    write("ControlWord", 15);
    write("TargetPosition", read("PositionFeedback") + 30000);
    write("ControlWord", 31);
    run(1.5);
    ASSERT_EQ(read("VelocityFeedback"), 0);
    write("Save.All", kSaveSignature);  // measurements are not parameters
    const auto raw = read("Encoder.RawPosition");
    ASSERT_NE(read("PositionFeedback"), raw);
    reset.run(*this);
    EXPECT_EQ(state_pattern(), kSwitchOnDisabled);
    // The counter restarts where the encoder stands within its turn.
    EXPECT_EQ(read("PositionFeedback"), raw);
    EXPECT_EQ(read("Encoder.RawPosition"), raw);

    // Mid-move: the move ends with the reset, the rotor coasts to a stop.
    enable(1);
    write("ControlWord", 15);
    write("TargetPosition", raw + 100000);
    write("ControlWord", 31);
    run(0.3);
    ASSERT_EQ(read("VelocityFeedback"), 40000);
    reset.run(*this);
    run(1.0);
    EXPECT_EQ(read("VelocityFeedback"), 0);
    EXPECT_EQ(state_pattern(), kSwitchOnDisabled);
    const auto stopped = read("PositionFeedback");
    run(1.0);
    EXPECT_EQ(read("PositionFeedback"), stopped);
  }
}

TEST_F(DriveResetTest, InTheBootloaderTheDriveIgnoresItsControlWord) {
  enable(3);
  write("TargetVelocity", 50000);
  run(1.0);
  const std::array<std::uint8_t, 2> code{kBootloaderEntryCode & 0xFF, kBootloaderEntryCode >> 8};
  network_->send_message(3, code);
  settle();
  ASSERT_TRUE(sim_->in_bootloader());
  EXPECT_EQ(state_pattern(), kSwitchOnDisabled);
  enable(3);
  EXPECT_EQ(state_pattern(), kSwitchOnDisabled);
  run(1.0);
  EXPECT_EQ(read("VelocityFeedback"), 0) << "no torque: it coasted to a stop";
  nmt(0x81, 3);
  enable(3);
  EXPECT_EQ(state_pattern(), kEnabled);
}

}  // namespace
}  // namespace vantle::sim
