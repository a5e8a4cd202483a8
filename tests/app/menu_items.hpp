// The window's menus as the user sees them after the layout is built: label
// and handler of every item, in order, separators included.
#pragma once

#include <string>
#include <vector>

namespace vantle::test {

struct MenuItem {
  std::string label;    // empty for a separator
  std::string handler;  // the handler the item is bound to
};

inline const std::vector<MenuItem>& calibrate_menu_items() {
  static const std::vector<MenuItem> items = {
      {"Calibrate Active Vantle", "calibrate_all"},
      {"Calibrate All Active Vantles", "calibrate_all_vantles"},
      {"", ""},
      {"Test Magnetic Encoder", "test_encoder"},
      {"Current Sense Bias", "calibrate_ibias"},
      {"Current Sense Gainfactor", "calibrate_igainfactor"},
      {"Current Sense Timing", "calibrate_itiming"},
      {"Current Sense Slope", "calibrate_islope"},
      {"Encoder Zero", "calibrate_enczero"},
      {"Encoder Direction", "calibrate_encdir"},
      {"Encoder Lag", "calibrate_enclag"},
      {"", ""},
      {"Set User Direction...", "set_user_dir"},
      {"Tune Gains...", "tune_gains"},
      {"Save to CSV...", "save_calibration"},
      {"", ""},
      {"Exit", "exit_program"},
  };
  return items;
}

inline const std::vector<MenuItem>& factory_menu_items() {
  static const std::vector<MenuItem> items = {
      {"Flash...", "factory_flash"},
      {"", ""},
      {"Initialize Vantle", "factory_initvantle"},
      {"", ""},
      {"Test All", "factory_testall"},
      {"", ""},
      {"Test Flash", "factory_testflash"},
      {"Test RAM", "factory_testram"},
      {"Test EEPROM", "factory_testee"},
      {"Test Amplifier", "factory_testamp"},
      {"Test Encoder", "factory_testenc"},
  };
  return items;
}

inline std::string not_implemented_line(const std::string& handler) {
  return "Event handler '" + handler + "' not implemented!\n";
}

}  // namespace vantle::test
