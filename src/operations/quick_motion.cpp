/*
 * Puts the drive into a test mode and sends it single torque, speed, move or homing commands.
 * select_test_mode() comes first, since run_test_command() writes only the target and, for moves
 * and homing, the start bit. Those two wait for StatusWord bit 12 as the drive's answer, while
 * torque and speed return once the target is written. One ResetWatch covers the whole command and
 * is checked at each poll and at the end. test_value_refusal() uses the same unit conversions to
 * test a value against the target object's range without writing to the node.
 */
#include "operations/quick_motion.hpp"

#include <fmt/format.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "canopen/datatype.hpp"
#include "drive/motion.hpp"
#include "util/clock.hpp"
#include "util/real_text.hpp"

namespace vantle::operations {
namespace {

std::int64_t read_int(canopen::RemoteNode& node, const char* name) {
  return canopen::to_int64(node.read(name));
}

std::string seconds_text(double s) {
  return format_rounded(s) + " s";
}

/// Polls StatusWord every `period` until bit 12 reads `set`; false when
/// `limit` passes first.
bool await_status_bit12(canopen::RemoteNode& node, bool set, double period, double limit,
                        Host& host, const canopen::ResetWatch& watch) {
  // The limit is fixed once, so time spent reading StatusWord counts against it as well as the
  // sleeps.
  const auto deadline = clock().now() + seconds(limit);
  for (;;) {
    // Reading before looking at the deadline gives at least one read even with a limit of 0, and
    // one more after the last sleep. The reset check sits between the read and the use of the bit.
    const bool bit = (read_int(node, "StatusWord") & drive::kStatusBit12) != 0;
    watch.check();
    if (bit == set)
      return true;
    if (clock().now() >= deadline)
      return false;
    host.sleep(period);
  }
}

/// A command the drive did not follow: the user told, and the test failed.
Outcome refused(Host& host, const std::string& text) {
  host.refuse(text);
  return Outcome::failed(text);
}

/// Reads ControlWord and writes it back without bit 4 (new set-point,
/// homing start).
void clear_control_bit4(canopen::RemoteNode& node) {
  // The complement is taken in 64 bits, so every other bit of the word that was read is written
  // back unchanged.
  node.write("ControlWord", read_int(node, "ControlWord") & ~std::int64_t{drive::kControlBit4});
}

void command_torque(canopen::RemoteNode& node, std::int64_t mnm, Host& host) {
  // The demand depends on the node's own RatedTorque, which is read again for each command.
  const auto rated = static_cast<double>(read_int(node, "RatedTorque"));
  const drive::TorqueDemand demand = drive::torque_demand(static_cast<double>(mnm), rated);
  // When the demand was clamped, the log shows the torque really commanded, not the one asked for.
  const std::string shown = demand.clamped ? format_real(demand.command_mnm) : std::to_string(mnm);
  host.log("Set TargetTorque = " + shown + " mNm (" + drive::torque_percent_text(demand.per_mille) +
           "% max)");
  node.write("TargetTorque", demand.per_mille);
}

void command_speed(canopen::RemoteNode& node, std::int64_t rpm, Host& host) {
  // The log keeps the RPM the user entered, while the object is written in counts per second.
  const double counts = drive::speed_counts_per_second(static_cast<double>(rpm));
  host.log("Set TargetVelocity = " + std::to_string(rpm) + " RPM");
  node.write("TargetVelocity", counts);
}

Outcome command_move(canopen::RemoteNode& node, std::int64_t degrees, Host& host,
                     const canopen::ResetWatch& watch) {
  const double move = drive::move_counts(static_cast<double>(degrees));
  host.log("Set TargetPosition += " + std::to_string(degrees) + " degrees");
  // The move is relative to where the shaft is now, not to the previous target: at 1000 counts, a
  // move of 500 writes 1500.
  const auto present = static_cast<double>(read_int(node, "PositionFeedback"));
  node.write("TargetPosition", present + move);
  // The set-point handshake: the previous acknowledge must be gone before
  // bit 4 announces the new set-point, and the drive must acknowledge it
  // before bit 4 is taken back. A wait that runs out takes bit 4 back, so
  // that the next command raises it afresh and the drive sees a new
  // set-point.
  if (!await_status_bit12(node, false, drive::kSetPointPoll, drive::kSetPointAckLimit, host,
                          watch)) {
    node.write("ControlWord", std::int64_t{drive::kPositionControl});
    return refused(
        host, "Position test stopped: the node still acknowledged its previous set-point after " +
                  seconds_text(drive::kSetPointAckLimit) + ".");
  }
  node.write("ControlWord", std::int64_t{drive::kPositionControl | drive::kControlBit4});
  if (!await_status_bit12(node, true, drive::kSetPointPoll, drive::kSetPointAckLimit, host,
                          watch)) {
    node.write("ControlWord", std::int64_t{drive::kPositionControl});
    return refused(host,
                   "Position test stopped: the node did not acknowledge the new set-point within " +
                       seconds_text(drive::kSetPointAckLimit) + ".");
  }
  // Bit 4 goes back down after the acknowledge too, leaving the next move a fresh rising edge.
  // Done means the set-point was accepted, not that the shaft has arrived.
  node.write("ControlWord", std::int64_t{drive::kPositionControl});
  return Outcome::done();
}

Outcome command_homing(canopen::RemoteNode& node, std::int64_t offset, Host& host,
                       const canopen::ResetWatch& watch) {
  // The offset must be in place before bit 4 starts the run.
  node.write("HomingOffset", offset);
  // OR keeps the other control bits as the node reports them, where command_move() writes fixed
  // words.
  node.write("ControlWord", read_int(node, "ControlWord") | drive::kControlBit4);
  if (!await_status_bit12(node, true, drive::kHomingPoll, drive::kHomingLimit, host, watch)) {
    // Taking the start bit back stops the homing run.
    clear_control_bit4(node);
    return refused(host, "Homing stopped: the node did not report homing attained within " +
                             seconds_text(drive::kHomingLimit) + ".");
  }
  clear_control_bit4(node);
  return Outcome::done();
}

}  // namespace

void select_test_mode(canopen::RemoteNode& node, const drive::TestMode& mode, Host& host) {
  if (mode.command == drive::Command::none) {
    host.log(std::string(mode.log_line));
    node.write("SetModeOfOperation", std::int64_t{mode.drive_mode});
    return;  // the drive stays enabled: "Idle" only takes its mode away
  }
  host.log("Going OpEnabled");
  // The words are written one by one in the order of the table, and the mode is set only after the
  // last of them.
  for (int word : drive::kEnableSequence)
    node.write("ControlWord", std::int64_t{word});
  host.log(std::string(mode.log_line));
  node.write("SetModeOfOperation", std::int64_t{mode.drive_mode});
  if (mode.command == drive::Command::move) {
    // Bit 4 is still low in this word, so the first move can raise it.
    node.write("ControlWord", std::int64_t{drive::kPositionControl});
    node.write("ProfileVelocity", std::int64_t{drive::kPositionTestVelocity});
  }
}

Outcome run_test_command(canopen::RemoteNode& node, const drive::TestMode& mode, std::int64_t value,
                         Host& host) {
  // A node reset while the command works has dropped what it set.
  const canopen::ResetWatch watch(node, test_name(mode));
  // Starts as done, which is what torque and speed return, as they have no answer to wait for;
  // only moves and homing replace it.
  Outcome outcome;
  switch (mode.command) {
    case drive::Command::torque:
      command_torque(node, value, host);
      break;
    case drive::Command::speed:
      command_speed(node, value, host);
      break;
    case drive::Command::move:
      outcome = command_move(node, value, host, watch);
      break;
    case drive::Command::homing_offset:
      outcome = command_homing(node, value, host, watch);
      break;
    case drive::Command::none:
      throw std::invalid_argument("The test mode \"" + std::string(mode.label) +
                                  "\" has no command");
  }
  // Torque and speed make no reset check of their own, and a move or homing run still writes
  // ControlWord after its last poll, so this check covers those writes.
  watch.check();
  return outcome;
}

std::optional<std::string> test_value_refusal(const drive::TestMode& mode, std::int64_t value,
                                              const canopen::ObjectDictionary& od) {
  // Counts per unit of the entered value. It stays 1 for the homing offset, which is written as
  // entered.
  double per_unit = 1;
  const char* unit = "";
  switch (mode.command) {
    case drive::Command::speed:
      per_unit = drive::speed_counts_per_second(1);
      unit = " RPM";
      break;
    case drive::Command::move:
      per_unit = drive::move_counts(1);
      unit = " degrees";
      break;
    case drive::Command::homing_offset:
      break;
    // A torque is not refused here, because command_torque() takes its value from a demand that
    // can be clamped; a mode without a command has no value to test.
    case drive::Command::torque:
    case drive::Command::none:
      return std::nullopt;
  }
  // Torque and none have returned by now, so command_object() gives a real name here.
  const canopen::Variable& target = od.at(command_object(mode.command));
  if (!canopen::is_signed_integer(target.type))
    return std::nullopt;
  // The largest value of the signed type: 16 bits give 2^15 - 1 = 32767.
  const double top = std::ldexp(1.0, static_cast<int>(canopen::size_bits(target.type)) - 1) - 1;
  // Rounding down keeps the limit itself inside the range: with 32767 and 10 counts per unit,
  // 3276.7 becomes 3276. The same limit serves both signs, so the type's one extra negative value
  // is not used.
  const auto limit = static_cast<std::int64_t>(std::floor(top / per_unit));
  if (value >= -limit && value <= limit)
    return std::nullopt;
  return fmt::format("{}: {}{} is beyond what the drive takes ({} to {}{})", test_name(mode), value,
                     unit, -limit, limit, unit);
}

std::string test_name(const drive::TestMode& mode) {
  return "the " + std::string(mode.label) + " test";
}

// Must name the same objects as the command functions write, since the range test looks up its
// type here. Null for a mode without a command, so callers rule that case out first.
const char* command_object(drive::Command command) {
  // The objects the command steps above set.
  switch (command) {
    case drive::Command::torque:
      return "TargetTorque";
    case drive::Command::speed:
      return "TargetVelocity";
    case drive::Command::move:
      return "TargetPosition";
    case drive::Command::homing_offset:
      return "HomingOffset";
    case drive::Command::none:
      break;
  }
  return nullptr;
}

}  // namespace vantle::operations
