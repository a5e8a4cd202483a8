// The calibration procedures, as the window runs them, on the simulated
// drive: with its defaults they find its truths and store them without a
// warning; each knob that puts a truth out of range brings its warning or
// stop.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <utility>

#include "drive_fixture.hpp"
#include "node_host.hpp"
#include "operations/calibration/procedures.hpp"

namespace vantle::sim {
namespace {

using calibration::CalibrationHost;
using operations::Ending;
using Procedure = std::function<operations::Outcome(CalibrationHost&)>;

// Each test sets the drive's truths, which are the physical facts a procedure has to discover, and
// then runs the procedure through host_ against the same node. The host collects the warnings,
// errors and log lines it is given. What was found is read back over SDO after a node reset, so
// that a value counts only if the procedure also stored it.
class CalibrationRunTest : public test::DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    // The host is built on node_, so the base fixture has to be set up first.
    host_ = std::make_unique<test::NodeHost>(*node_);
  }

  // Edits a copy and sets it as a whole, so truths that f does not touch keep their values.
  void change(const std::function<void(VantleDrive::Truths&)>& f) {
    auto truths = drive_->truths();
    f(truths);
    drive_->set_truths(truths);
  }

  /// After a node reset: what the node keeps in non-volatile memory.
  void reset() { nmt(0x81, 3); }

  /// The values written to Motor.ud, in order.
  std::vector<std::int64_t> voltage_commands() const {
    // Picks the writes to Motor.ud, 0x3001 sub 2, out of the node's write log. The bytes are low
    // first, and the cast restores the sign: 0x9C, 0xFF is -100. Procedures run one after the
    // other appear in one sequence.
    std::vector<std::int64_t> out;
    for (const auto& w : sim_->writes()) {
      if (w.index == 0x3001 && w.subindex == 2)
        out.push_back(static_cast<std::int16_t>(w.data.at(0) | w.data.at(1) << 8));
    }
    return out;
  }

  // Used as the failure text of the checks, so a failing run shows what the procedure reported.
  std::string all_messages() const {
    std::string out;
    for (const auto& m : host_->warnings)
      out += "warning: " + m + "\n";
    for (const auto& m : host_->errors)
      out += "error: " + m + "\n";
    return out;
  }

  std::unique_ptr<test::NodeHost> host_;
};

TEST_F(CalibrationRunTest, ADefaultDriveCalibratesCleanlyToItsOwnTruths) {
  // Copied before the calibration, as the measure for what it finds.
  const VantleDrive::Truths truths = drive_->truths();
  calibration::calibrate_all(*host_);
  EXPECT_TRUE(host_->warnings.empty() && host_->errors.empty()) << all_messages();
  EXPECT_EQ(host_->status, "Ready");
  EXPECT_TRUE(host_->logged("Ending calibration").empty());
  // The gain factor's ramp and the encoder zero's each reach the
  // calibration current on their 40th step.
  const auto ud = voltage_commands();
  // Two ramps of 40 steps, each step 100 higher. The check has to stop the test, because fixed
  // positions in the list are read next.
  ASSERT_EQ(ud.size(), 80u);
  EXPECT_EQ(ud[39], 4000);
  EXPECT_EQ(ud[40], 100) << "the encoder zero ramps again from no voltage";
  EXPECT_EQ(ud.back(), 4000);

  // Drops whatever was written but not saved, so the reads below see the stored values.
  reset();
  EXPECT_EQ(read("Alpha.Bias"), truths.current_sense.alpha.bias);
  EXPECT_EQ(read("Beta.Bias"), truths.current_sense.beta.bias);
  // Alpha is the reference channel and keeps 4096; Beta's factor carries the ratio between the two
  // gains.
  EXPECT_EQ(read("Alpha.Gainfactor"), 4096);
  // The factor comes from readings in whole counts, so it can only be close to the true ratio.
  EXPECT_NEAR(read("Beta.Gainfactor"), truths.current_sense.beta_gain_factor(), 1.5);
  EXPECT_EQ(read("Calibration.e_zero"), truths.encoder.electrical_zero);
  EXPECT_EQ(read("Calibration.e_polarity"), truths.encoder.polarity);

  // The lag has a procedure of its own and runs on the calibrated drive. It stores the mean of
  // both directions: (12 + 13) / 2 = 12.5.
  calibration::calibrate_enclag(*host_);
  EXPECT_TRUE(host_->warnings.empty() && host_->errors.empty()) << all_messages();
  EXPECT_EQ(host_->logged("Lag_1"),
            std::vector<std::string>{"Lag_1: 12, Lag_2: 13, Setting LagFactor: 12.5"});
  reset();
  EXPECT_EQ(read_real("EncoderConfig.LagFactor"), 12.5);
}

TEST_F(CalibrationRunTest, OtherTruthsAreFoundAsWell) {
  // The rotor looks the same in every electrical cycle, so the procedure can only find the zero
  // within the first one. With 8 poles a cycle has 1024 counts and 2350 becomes 302. With 10 poles
  // it has 819.2, which leaves 711.6, expected as 711.
  struct Row {
    const char* what;
    std::function<void(VantleDrive::Truths&)> truths;
    std::int64_t poles;  // what the node is configured with
    std::int64_t zero;   // the electrical zero the procedure should store
  } rows[] = {
      {"reversed polarity, zero beyond the first cycle",
       [](VantleDrive::Truths& t) {
         t.encoder.polarity = -1;
         t.encoder.electrical_zero = 2350;  // 2350 - 2 × 1024
       },
       8, 302},
      {"ten poles",
       [](VantleDrive::Truths& t) {
         t.encoder.pole_count = 10;
         t.encoder.electrical_zero = 2350;  // 2350 - 2 × 819.2
       },
       10, 711},
      {"biases near the bounds, Beta stronger than Alpha",
       [](VantleDrive::Truths& t) {
         t.current_sense.alpha.bias = 2010;
         t.current_sense.beta.bias = 2085;
         // Gives Beta a gain factor of 3900: the stronger channel needs the smaller factor.
         t.current_sense.beta.gain = t.current_sense.alpha.gain * 4096 / 3900;
         t.encoder.electrical_zero = 1000;
       },
       8, 1000},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // Starts from the defaults, so nothing from the previous row carries over.
    VantleDrive::Truths truths;
    r.truths(truths);
    drive_->set_truths(truths);
    // The node's configured pole count is separate from the motor's true one and has to agree with
    // it for the zero to be found.
    write("Calibration.poles", r.poles);
    host_->warnings.clear();
    calibration::calibrate_all(*host_);
    EXPECT_TRUE(host_->warnings.empty() && host_->errors.empty()) << all_messages();
    reset();
    EXPECT_EQ(read("Alpha.Bias"), truths.current_sense.alpha.bias);
    EXPECT_EQ(read("Beta.Bias"), truths.current_sense.beta.bias);
    EXPECT_NEAR(read("Beta.Gainfactor"), truths.current_sense.beta_gain_factor(), 1.5);
    EXPECT_EQ(read("Calibration.e_zero"), r.zero);
    EXPECT_EQ(read("Calibration.e_polarity"), truths.encoder.polarity);
  }
}

TEST_F(CalibrationRunTest, TheLagSweepsFindTheTrueLagOfEachWay) {
  // The lag pair is forward, then backward. The third row sets them far apart, 30 and 4, so a
  // sweep that used the other direction's result would show; their mean is 17.
  struct Row {
    lag::Truth lag;
    const char* line;
    double stored;
  } rows[] = {
      {{12, 13}, "Lag_1: 12, Lag_2: 13, Setting LagFactor: 12.5", 12.5},
      {{15, 15}, "Lag_1: 15, Lag_2: 15, Setting LagFactor: 15.0", 15},
      {{30, 4}, "Lag_1: 30, Lag_2: 4, Setting LagFactor: 17.0", 17},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.line);
    change([&](VantleDrive::Truths& t) { t.lag = r.lag; });
    // Cleared so that the search for Lag_1 finds this run's line alone.
    host_->lines.clear();
    calibration::calibrate_enclag(*host_);
    EXPECT_TRUE(host_->errors.empty()) << all_messages();
    EXPECT_EQ(host_->logged("Lag_1"), std::vector<std::string>{r.line});
    reset();
    EXPECT_EQ(read_real("EncoderConfig.LagFactor"), r.stored);
  }
}

TEST_F(CalibrationRunTest, EachKnobBringsItsWarningOrStop) {
  using calibration::calibrate_enclag;
  using calibration::calibrate_enczero;
  using calibration::calibrate_ibias;
  using calibration::test_encoder;
  // The gain factor is worked out from peaks relative to the biases, so these are measured first.
  // Only the second outcome is returned, but a warning from either step would be counted.
  const Procedure bias_then_gain = [](CalibrationHost& h) {
    calibrate_ibias(h);
    return calibration::calibrate_igainfactor(h);
  };
  // Beta's gain relative to Alpha's for a given Beta gain factor.
  const auto beta_gain = [](double gain_factor) { return 1000 * 4096 / gain_factor; };
  // Rows come in pairs on both sides of a limit. Biases of 2008 and 2088 pass while 2007 and 2089
  // warn. For Beta's factor, 8 % from 4096 is 4424 or 3768 and warns, while 7 %, 4383, passes.
  // Texts are compared only at their start because the measured digits after it can vary:
  // "Gainfactor: 442" accepts 4420 to 4429.
  struct Row {
    const char* what;
    std::function<void()> knob;
    Procedure procedure;
    const char* warning;  // the start of the warning, or nullptr
    const char* error;    // the start of the error message, or nullptr
  } rows[] = {
      {"Alpha's bias above the range",
       [this] { change([](auto& d) { d.current_sense.alpha.bias = 2089; }); }, calibrate_ibias,
       "iSense Bias out of bounds!\n\nAlpha Bias: 2089\n", nullptr},
      {"Beta's bias below the range",
       [this] { change([](auto& d) { d.current_sense.beta.bias = 2007; }); }, calibrate_ibias,
       "iSense Bias out of bounds!\n\nAlpha Bias: 2051\nBeta Bias: 2007\n", nullptr},
      {"biases just in range",
       [this] {
         change([](auto& d) {
           d.current_sense.alpha.bias = 2088;
           d.current_sense.beta.bias = 2008;
         });
       },
       calibrate_ibias, nullptr, nullptr},
      {"Beta 8 % weak",
       [&] { change([&](auto& d) { d.current_sense.beta.gain = beta_gain(4424); }); },
       bias_then_gain, "Beta Gainfactor out of bounds! \n\nGainfactor: 442", nullptr},
      {"Beta 8 % strong",
       [&] { change([&](auto& d) { d.current_sense.beta.gain = beta_gain(3768); }); },
       bias_then_gain, "Beta Gainfactor out of bounds! \n\nGainfactor: 37", nullptr},
      {"Beta 7 % weak",
       [&] { change([&](auto& d) { d.current_sense.beta.gain = beta_gain(4383); }); },
       bias_then_gain, nullptr, nullptr},
      {"Beta dead", [this] { change([](auto& d) { d.current_sense.beta.gain = 0; }); },
       bias_then_gain, nullptr,
       "Beta Gainfactor cannot be computed: peak Beta equals the Beta bias"},
      {"a noisy encoder", [this] { change([](auto& d) { d.encoder.noise = 20; }); }, test_encoder,
       "Encoder Readings Unstable! \n\nEncoder variation: ", nullptr},
      {"a little noise", [this] { change([](auto& d) { d.encoder.noise = 2; }); }, test_encoder,
       nullptr, nullptr},
      {"a load the calibration current cannot turn",
       [this] { change([](auto& d) { d.load_friction = 0.06; }); }, calibrate_enczero,
       "Encoder Zero Failed! \n\nFirst Jump: 0°\nSecond Jump: 0°", nullptr},
      // Friction holds the rotor short of the field, on the side it comes
      // from: the second approach, which turns back, moves it only once the
      // field has crossed that gap twice.
      {"a load that stops the second approach",
       [this] { change([](auto& d) { d.load_friction = 0.02; }); }, calibrate_enczero,
       "Encoder Zero Failed! \n\nFirst Jump: 4", nullptr},
      {"a load the calibration current can turn",
       [this] { change([](auto& d) { d.load_friction = 0.004; }); }, calibrate_enczero, nullptr,
       nullptr},
      {"no pole count", [this] { write("Calibration.poles", 0); }, calibrate_enczero, nullptr,
       "Encoder Zero cannot be computed: Calibration.poles is 0"},
      {"a load half the rated torque cannot turn",
       [this] { change([](auto& d) { d.load_friction = 0.06; }); }, calibrate_enclag, nullptr,
       "Encoder Lag failed: the motor did not move in the first sweep"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // The truths and the pole count are put back before the knob is turned; done after it, they
    // would undo it. The pole count needs its own write because one row sets it to 0 on the node
    // and not in the truths.
    drive_->set_truths(VantleDrive::Truths{});
    write("Calibration.poles", 8);
    host_->warnings.clear();
    host_->errors.clear();
    r.knob();
    const operations::Outcome result = r.procedure(*host_);
    if (r.warning) {
      // Exactly one message is expected, and the check stops the test before an empty list is
      // indexed.
      ASSERT_EQ(host_->warnings.size(), 1u) << all_messages();
      EXPECT_TRUE(host_->warnings[0].starts_with(r.warning)) << host_->warnings[0];
      // A warning is a question that the host answers with Yes, so the procedure still ends as
      // done, and the outcome keeps the question's text.
      EXPECT_EQ(result.ending, Ending::done) << "answered Yes";
      EXPECT_EQ(result.question, host_->warnings[0]);
    } else {
      EXPECT_TRUE(host_->warnings.empty()) << all_messages();
    }
    if (r.error) {
      ASSERT_EQ(host_->errors.size(), 1u) << all_messages();
      EXPECT_TRUE(host_->errors[0].starts_with(r.error)) << host_->errors[0];
      // An error ends the procedure as failed, with the message as its reason.
      EXPECT_EQ(result.ending, Ending::failed);
      EXPECT_EQ(result.reason, host_->errors[0]);
    } else {
      EXPECT_TRUE(host_->errors.empty()) << all_messages();
    }
    if (!r.warning && !r.error) {
      // Compares the whole outcome, so a leftover question or reason would fail here even though
      // the ending is done.
      EXPECT_EQ(result, operations::Outcome::done());
    }
  }
}

TEST_F(CalibrationRunTest, ACurrentThatNeverReachesTheCalibrationCurrentRampsToTheEnd) {
  // The resistance is so high that even the last step of the ramp stays below the calibration
  // current of 1.5 A.
  change([](VantleDrive::Truths& t) { t.winding_resistance = 100; });
  calibration::calibrate_ibias(*host_);
  calibration::calibrate_igainfactor(*host_);
  const auto ud = voltage_commands();
  // With no current to stop at, the ramp runs through all its steps: 320 steps of 100 make 32000.
  ASSERT_EQ(ud.size(), 320u);
  EXPECT_EQ(ud.back(), 32000);
  // The ratio of the two channels does not depend on the current: still in
  // range, and close to the truth at a third of the calibration current.
  EXPECT_TRUE(host_->warnings.empty()) << all_messages();
  // A wider tolerance than at full current: 0.47 A moves Alpha by only about 470 counts, so a
  // single count shifts the factor by nearly 9.
  EXPECT_NEAR(read("Beta.Gainfactor"), drive_->truths().current_sense.beta_gain_factor(), 10);
  const auto peak = host_->logged("Peak Alpha");
  ASSERT_EQ(peak.size(), 1u);
  // The current the ramp did reach is reported, so a user can see that it fell short of 1500 mA.
  EXPECT_NE(peak[0].find("at motor current = 470.0 mA"), std::string::npos) << peak[0];
}

TEST_F(CalibrationRunTest, TheUserDirectionWaitEndsOnceTheShaftIsTurnedFarEnough) {
  // The limit itself is not enough: 512 counts, an eighth of a turn, keep the wait going, and 513
  // in either direction end it.
  struct Row {
    double turn;  // counts, by hand, during the first second
    bool ends;
  } rows[] = {{513, true}, {-513, true}, {512, false}, {0, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.turn);
    host_->errors.clear();
    bool turned = false;
    // Called by the host before it sleeps. The exchange lets the shaft turn at the first call
    // only, so the wait sees one movement and not a growing one. The hook refers to this pass's
    // row and flag, so it is set anew for each row.
    host_->before_sleep = [&] {
      if (!std::exchange(turned, true))
        drive_->turn_shaft(r.turn);
    };
    // Measured on the fixture's clock_, not on the computer's own time.
    const auto start = clock_->now();
    calibration::set_user_dir(*host_);
    const double took = std::chrono::duration<double>(clock_->now() - start).count();
    if (r.ends) {
      EXPECT_TRUE(host_->errors.empty()) << all_messages();
      // The wait must end soon after the turn and not run on to its time limit.
      EXPECT_LT(took, 1.5);
    } else {
      ASSERT_EQ(host_->errors.size(), 1u);
      EXPECT_TRUE(host_->errors[0].starts_with("The motor was not turned far enough")) << took;
    }
  }
}

}  // namespace
}  // namespace vantle::sim
