// The quick motion tests: the test selector puts the node into a mode, Go
// sends one command in output-shaft units.
#include <stdexcept>
#include <string>

#include "app/vantleutilityapp.hpp"
#include "canopen/errors.hpp"
#include "drive/test_modes.hpp"
#include "operations/quick_motion.hpp"

namespace canopen = vantle::canopen;
namespace drive = vantle::drive;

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
  // An entry without a command clears lastMode before the node is touched, so it stays 0 even if
  // select_test_mode throws.
  if (mode->command == drive::Command::none)
    lastMode = 0;
  vantle::operations::select_test_mode(*node, *mode, window_host_);
  // ChangeValue, unlike SetValue, raises no text event, so this preset reaches no handler as if
  // the user had typed it.
  if (mode->command == drive::Command::homing_offset)
    text_testvalue->ChangeValue("0");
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
  // Parsed before the mode is looked up: "abc" with no mode chosen throws below and never reaches
  // the "No mode selected!" refusal.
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
  if (!vantle::operations::run_test_command(*node, *mode, *command, window_host_).is_done())
    return;
  // Recorded only once the command is done; one that ends otherwise, or throws, leaves lastMode at
  // its former value.
  lastMode = index;
}
