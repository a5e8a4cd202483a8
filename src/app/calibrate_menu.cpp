/*
 * Each working handler fetches the host from calibration_host() when its menu item is chosen and
 * passes it to the free function of the same name in the calibration library. The procedures::
 * prefix is essential: without it the name would find the member function itself. The remaining
 * handlers report through not_implemented(), apart from the one that closes the window.
 */
#include "app/calibrate_menu.hpp"

#include "operations/calibration/procedures.hpp"

namespace procedures = vantle::calibration;

// The pure virtual calibration_host() keeps this class abstract, so a further derived class must
// construct the virtual base and these arguments go unused.
calibrate::calibrate() : vantleutilityapp_frame(nullptr, wxID_ANY, wxEmptyString) {}

void calibrate::calibrate_all(wxCommandEvent&) {
  procedures::calibrate_all(calibration_host());
}

void calibrate::calibrate_all_vantles(wxCommandEvent&) {
  procedures::calibrate_all_vantles(calibration_host());
}

void calibrate::test_encoder(wxCommandEvent&) {
  procedures::test_encoder(calibration_host());
}

void calibrate::calibrate_ibias(wxCommandEvent&) {
  procedures::calibrate_ibias(calibration_host());
}

void calibrate::calibrate_igainfactor(wxCommandEvent&) {
  procedures::calibrate_igainfactor(calibration_host());
}

void calibrate::calibrate_enczero(wxCommandEvent&) {
  procedures::calibrate_enczero(calibration_host());
}

void calibrate::calibrate_enclag(wxCommandEvent&) {
  procedures::calibrate_enclag(calibration_host());
}

void calibrate::set_user_dir(wxCommandEvent&) {
  procedures::set_user_dir(calibration_host());
}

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
  // Without the force argument a close handler may veto, so the window can still be open
  // afterwards.
  Close();
}
