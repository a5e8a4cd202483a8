// The quick motion tests: the test selector puts the node into a mode, Go
// sends one command in output-shaft units.
#include <string>

#include "app/log.hpp"
#include "app/vantleutilityapp.hpp"
#include "app/window_steps.hpp"
#include "canopen/errors.hpp"
#include "drive/motion.hpp"
#include "drive/test_mode.hpp"
#include "util/clock.hpp"
#include "util/real_text.hpp"

using vantle::app::log_line;
using namespace vantle::app;
namespace canopen = vantle::canopen;
namespace drive = vantle::drive;

namespace {

std::string seconds_text(double s) {
  return vantle::format_rounded(s) + " s";
}

}  // namespace

void MyFrame::select_test(wxCommandEvent&) {
  if (MyApp::getNodes()->empty()) {
    choice_test->SetSelection(0);
    refuse("No active node!");
    return;
  }
  const int index = choice_test->GetSelection();
  const drive::TestMode* mode = drive::test_mode(index);
  if (!mode)
    return;  // nothing chosen
  if (!node)
    throw canopen::Error("no node selected");
  if (mode->command == drive::Command::none) {
    lastMode = 0;
    log_line(std::string(mode->log_line));
    node->write("SetModeOfOperation", std::int64_t{mode->drive_mode});
    return;  // the drive stays enabled: "Idle" only takes its mode away
  }
  log_line("Going OpEnabled");
  for (int word : drive::kEnableSequence)
    node->write("ControlWord", std::int64_t{word});
  log_line(std::string(mode->log_line));
  node->write("SetModeOfOperation", std::int64_t{mode->drive_mode});
  if (mode->command == drive::Command::move) {
    node->write("ControlWord", std::int64_t{drive::kPositionControl});
    node->write("ProfileVelocity", std::int64_t{drive::kPositionTestVelocity});
  } else if (mode->command == drive::Command::homing_offset) {
    text_testvalue->ChangeValue("0");
  }
}

void MyFrame::run_test(wxCommandEvent&) {
  if (MyApp::getNodes()->empty()) {
    refuse("No active node!");
    return;
  }
  const std::string text = text_testvalue->GetValue().utf8_string();
  if (text.empty()) {
    refuse("No input value!");
    return;
  }
  const int index = choice_test->GetSelection();
  const auto command = drive::parse_test_value(text);
  if (!command)
    throw std::invalid_argument("Test value is not a whole number: \"" + text + "\"");
  const drive::TestMode* mode = drive::test_mode(index);
  if (!mode || mode->command == drive::Command::none) {
    refuse("No mode selected!");
    lastMode = 0;
    return;
  }
  if (!node)
    throw canopen::Error("no node selected");
  switch (mode->command) {
    case drive::Command::torque:
      command_torque(*command);
      break;
    case drive::Command::speed:
      command_speed(*command);
      break;
    case drive::Command::move:
      if (!command_move(*command))
        return;
      break;
    case drive::Command::homing_offset:
      if (!command_homing(*command))
        return;
      break;
    case drive::Command::none:
      break;
  }
  lastMode = index;
}

void MyFrame::command_torque(std::int64_t mnm) {
  const auto rated = static_cast<double>(read_int(*node, "RatedTorque"));
  const drive::TorqueDemand demand = drive::torque_demand(static_cast<double>(mnm), rated);
  const std::string shown =
      demand.clamped ? vantle::format_real(demand.command_mnm) : std::to_string(mnm);
  log_line("Set TargetTorque = " + shown + " mNm (" + drive::torque_percent_text(demand.per_mille) +
           "% max)");
  node->write("TargetTorque", demand.per_mille);
}

void MyFrame::command_speed(std::int64_t rpm) {
  const double counts = drive::speed_counts_per_second(static_cast<double>(rpm));
  log_line("Set TargetVelocity = " + std::to_string(rpm) + " RPM");
  node->write("TargetVelocity", counts);
}

bool MyFrame::command_move(std::int64_t degrees) {
  const double move = drive::move_counts(static_cast<double>(degrees));
  log_line("Set TargetPosition += " + std::to_string(degrees) + " degrees");
  const auto present = static_cast<double>(read_int(*node, "PositionFeedback"));
  node->write("TargetPosition", present + move);
  // The set-point handshake: the previous acknowledge must be gone before
  // bit 4 announces the new set-point, and the drive must acknowledge it
  // before bit 4 is taken back.
  // A wait that runs out takes bit 4 back, so that the next Go raises it
  // afresh and the drive sees a new set-point.
  if (!await_status_bit12(false, drive::kSetPointPoll, drive::kSetPointAckLimit)) {
    node->write("ControlWord", std::int64_t{drive::kPositionControl});
    refuse("Position test stopped: the node still acknowledged its previous set-point after " +
           seconds_text(drive::kSetPointAckLimit) + ".");
    return false;
  }
  node->write("ControlWord", std::int64_t{drive::kPositionControl | drive::kControlBit4});
  if (!await_status_bit12(true, drive::kSetPointPoll, drive::kSetPointAckLimit)) {
    node->write("ControlWord", std::int64_t{drive::kPositionControl});
    refuse("Position test stopped: the node did not acknowledge the new set-point within " +
           seconds_text(drive::kSetPointAckLimit) + ".");
    return false;
  }
  node->write("ControlWord", std::int64_t{drive::kPositionControl});
  return true;
}

bool MyFrame::command_homing(std::int64_t offset) {
  node->write("HomingOffset", offset);
  node->write("ControlWord", read_int(*node, "ControlWord") | drive::kControlBit4);
  if (!await_status_bit12(true, drive::kHomingPoll, drive::kHomingLimit)) {
    // Taking the start bit back stops the homing run.
    clear_control_bit4();
    refuse("Homing stopped: the node did not report homing attained within " +
           seconds_text(drive::kHomingLimit) + ".");
    return false;
  }
  clear_control_bit4();
  return true;
}

void MyFrame::clear_control_bit4() {
  node->write("ControlWord", read_int(*node, "ControlWord") & ~std::int64_t{drive::kControlBit4});
}

bool MyFrame::await_status_bit12(bool set, double period, double limit) {
  const auto deadline = vantle::clock().now() + vantle::seconds(limit);
  for (;;) {
    const bool bit = (read_int(*node, "StatusWord") & drive::kStatusBit12) != 0;
    if (bit == set)
      return true;
    if (vantle::clock().now() >= deadline)
      return false;
    wait(period);
  }
}
