// The simulated motor's mechanics and heating, step by step.
#include "sim/vantle/motor_model.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "drive/motion.hpp"

namespace vantle::sim::motor {
namespace {

// Runs `step(rotor, dt)` in `n` equal steps over `seconds`.
template <typename F>
Rotor run(Rotor r, double seconds, int n, F step) {
  for (int i = 0; i < n; ++i)
    step(r, seconds / n);
  return r;
}

// Steady speed under `torque`, counts/s: friction takes all of it.
double steady_speed(double torque) {
  return (torque - kCoulombFriction) / kViscousFriction * kCountsPerRadian;
}

TEST(MotorModel, TorqueSpinsTheRotorUpToASteadySpeedWithinHalfASecond) {
  const double torque = 0.1 * kMotorRatedTorque;  // 100 per mille
  const Rotor r = run({}, 0.5, 500, [&](Rotor& x, double dt) { apply_torque(x, torque, dt); });
  const double steady = steady_speed(torque);
  EXPECT_NEAR(r.velocity, steady, 0.01 * steady);
  // About 100 RPM at the output.
  const double output_rpm = steady / drive::kCountsPerMotorTurn * 60 / drive::kGearRatio;
  EXPECT_GT(output_rpm, 80);
  EXPECT_LT(output_rpm, 120);
}

TEST(MotorModel, OneLongStepEqualsManyShortOnes) {
  struct Case {
    const char* what;
    Rotor start;
    double torque;
  } cases[] = {
      {"spin-up", {}, 0.02},
      {"coast-down through the stop", {100, 150000}, 0},
      {"reversal under torque", {0, 50000}, -0.03},
  };
  for (const auto& c : cases) {
    auto step = [&](Rotor& x, double dt) { apply_torque(x, c.torque, dt); };
    const Rotor once = run(c.start, 2.0, 1, step);
    const Rotor often = run(c.start, 2.0, 2000, step);
    EXPECT_NEAR(once.velocity, often.velocity, 1e-6 * (1 + std::abs(often.velocity))) << c.what;
    EXPECT_NEAR(once.position, often.position, 1e-6 * (1 + std::abs(often.position))) << c.what;
  }
}

TEST(MotorModel, ACoastingRotorStopsForGoodAndDryFrictionHoldsIt) {
  Rotor r{0, 131242};
  apply_torque(r, 0, 1.0);
  EXPECT_EQ(r.velocity, 0);
  const double stopped_at = r.position;
  EXPECT_GT(stopped_at, 0);
  apply_torque(r, 0, 10.0);
  EXPECT_EQ(r.velocity, 0);
  EXPECT_EQ(r.position, stopped_at);
  // Less torque than the dry friction does not start it.
  apply_torque(r, 0.9 * kCoulombFriction, 1.0);
  EXPECT_EQ(r.velocity, 0);
  EXPECT_EQ(r.position, stopped_at);
  apply_torque(r, -2 * kCoulombFriction, 0.1);
  EXPECT_LT(r.velocity, 0);
}

TEST(MotorModel, VelocityRampSettlesExactlyOnTheTargetAtTheBoundedAcceleration) {
  const double target = 131242;
  const double ramp = target / kProfileAcceleration;  // s
  Rotor r;
  double t = 0;
  while (r.velocity != target && t < 1) {
    ramp_velocity(r, target, kProfileAcceleration, 0.001);
    t += 0.001;
  }
  EXPECT_EQ(r.velocity, target);
  EXPECT_NEAR(t, ramp, 0.0011);
  // Distance: the ramp's triangle, then the target speed.
  ramp_velocity(r, target, kProfileAcceleration, 1.0 - t);
  EXPECT_NEAR(r.position, target * ramp / 2 + target * (1.0 - ramp), 1e-6 * target);
  // One long step lands on the same place.
  Rotor once;
  ramp_velocity(once, target, kProfileAcceleration, 1.0);
  EXPECT_EQ(once.velocity, target);
  EXPECT_NEAR(once.position, r.position, 1e-6 * target);
}

TEST(MotorModel, AMoveEndsExactlyOnItsTargetAtRestWithoutOvershoot) {
  struct Case {
    double from, target, speed;
  } cases[] = {
      {0, 19686, 130000},  // long enough to cruise
      {500, -2000, 130000},
      {0, 3, 130000},  // a few counts
      {0, 200000, 50000},
  };
  for (const auto& c : cases) {
    Rotor r{c.from, 0};
    const double direction = c.target > c.from ? 1 : -1;
    double t = 0, top = 0;
    while ((r.position != c.target || r.velocity != 0) && t < 10) {
      move_to(r, c.target, c.speed, kProfileAcceleration, 0.001);
      t += 0.001;
      top = std::max(top, std::abs(r.velocity));
      EXPECT_LE((r.position - c.target) * direction, 0) << "passed the target at " << t;
    }
    EXPECT_EQ(r.position, c.target);
    EXPECT_EQ(r.velocity, 0);
    EXPECT_LE(top, c.speed);
    // A trapezoid: distance at the speed, plus a ramp's worth of time.
    const double d = std::abs(c.target - c.from);
    const double expected = d / c.speed >= c.speed / kProfileAcceleration
                                ? d / c.speed + c.speed / kProfileAcceleration
                                : 2 * std::sqrt(d / kProfileAcceleration);
    EXPECT_NEAR(t, expected, 0.005 + 0.02 * expected) << c.target;
  }
}

TEST(MotorModel, TemperaturesRiseWithLoadAndFallBack) {
  Temperatures t;
  heat(t, kMotorRatedTorque, 60);
  EXPECT_GT(t.amplifier, kAmbient + 0.9 * kAmplifierRise);
  EXPECT_GT(t.motor, kAmbient + 0.5 * kMotorRise);
  EXPECT_LT(t.motor, kAmbient + kMotorRise);
  // The same in short steps.
  Temperatures often;
  for (int i = 0; i < 600; ++i)
    heat(often, kMotorRatedTorque, 0.1);
  EXPECT_NEAR(often.amplifier, t.amplifier, 1e-9);
  EXPECT_NEAR(often.motor, t.motor, 1e-9);
  // Idle, they cool towards ambient.
  heat(t, 0, 600);
  EXPECT_NEAR(t.amplifier, kAmbient, 0.01);
  EXPECT_NEAR(t.motor, kAmbient, 0.01);
  // A light load barely warms.
  Temperatures light;
  heat(light, 0.1 * kMotorRatedTorque, 600);
  EXPECT_NEAR(light.amplifier, kAmbient + 0.01 * kAmplifierRise, 0.01);
}

TEST(MotorModel, BusVoltageSagsWithLoad) {
  EXPECT_EQ(bus_voltage(0), 480);
  EXPECT_EQ(bus_voltage(kMotorRatedTorque), 470);
  EXPECT_EQ(bus_voltage(-kMotorRatedTorque), 470);
}

}  // namespace
}  // namespace vantle::sim::motor
