#include "app/calibrate_menu.hpp"

calibrate::calibrate() : vantleutilityapp_frame(nullptr, wxID_ANY, wxEmptyString) {}

void calibrate::calibrate_itiming(wxCommandEvent& event) {
  not_implemented("calibrate_itiming", event);
}

void calibrate::calibrate_islope(wxCommandEvent& event) {
  not_implemented("calibrate_islope", event);
}

void calibrate::calibrate_encdir(wxCommandEvent& event) {
  not_implemented("calibrate_encdir", event);
}

void calibrate::tune_gains(wxCommandEvent& event) {
  not_implemented("tune_gains", event);
}

void calibrate::save_calibration(wxCommandEvent& event) {
  not_implemented("save_calibration", event);
}

void calibrate::exit_program(wxCommandEvent& /*event*/) {
  Close();
}
