// The handlers of the "Calibrate" menu.
#pragma once

#include "app/vantleutilityapp_gui.hpp"

/// The calibration handler set. Derives virtually from the layout so that the
/// window controller, which also joins the factory set, holds one frame; the
/// most derived class constructs that frame.
class calibrate : public virtual vantleutilityapp_frame {
 public:
  /// The frame arguments here apply only when a `calibrate` is the most derived
  /// object; in the window controller its own constructor builds the layout.
  calibrate();

  // The procedures calibrate_all, calibrate_all_vantles, test_encoder,
  // calibrate_ibias, calibrate_igainfactor, calibrate_enczero, calibrate_enclag
  // and set_user_dir are not written yet; the layout's placeholders answer.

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
