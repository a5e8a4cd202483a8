// The handlers of the "Calibrate" menu.
#pragma once

#include "app/vantleutilityapp_gui.hpp"
#include "operations/calibration/host.hpp"

/// The calibration handler set. Derives virtually from the layout so that the
/// window controller, which also joins the factory set, holds one frame; the
/// most derived class constructs that frame.
class calibrate : public virtual vantleutilityapp_frame {
 public:
  /// The frame arguments here apply only when a `calibrate` is the most derived
  /// object; in the window controller its own constructor builds the layout.
  calibrate();

  /// The window and its selected node as the procedures reach them. The
  /// procedures themselves live in the calibration library and build and
  /// test without a window; these handlers only hand them the host.
  virtual vantle::calibration::CalibrationHost& calibration_host() = 0;

  // The procedures, from the menu; the menu drops their results. GUI thread.
  void calibrate_all(wxCommandEvent& event) override;
  void calibrate_all_vantles(wxCommandEvent& event) override;
  void test_encoder(wxCommandEvent& event) override;
  void calibrate_ibias(wxCommandEvent& event) override;
  void calibrate_igainfactor(wxCommandEvent& event) override;
  void calibrate_enczero(wxCommandEvent& event) override;
  void calibrate_enclag(wxCommandEvent& event) override;
  void set_user_dir(wxCommandEvent& event) override;

  // Disabled menu items: each logs that it is not implemented and passes the
  // event on. GUI thread only.
  void calibrate_itiming(wxCommandEvent& event) override;
  void calibrate_islope(wxCommandEvent& event) override;
  void calibrate_encdir(wxCommandEvent& event) override;
  void tune_gains(wxCommandEvent& event) override;
  void save_calibration(wxCommandEvent& event) override;

  /// "Exit": asks the window to close, which runs its close handling.
  void exit_program(wxCommandEvent& event) override;
};
