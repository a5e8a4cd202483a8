// The handlers of the "Factory" menu.
#pragma once

#include "app/vantleutilityapp_gui.hpp"

/// The factory handler set. The window controller removes the "Factory" menu
/// before the window is first shown, so these handlers never run; each only
/// logs that it is not implemented and passes the event on. Derives virtually
/// from the layout for the same reason as `calibrate`.
class factory : public virtual vantleutilityapp_frame {
 public:
  /// The frame arguments here apply only when a `factory` is the most derived
  /// object; in the window controller its own constructor builds the layout.
  factory();

  void factory_flash(wxCommandEvent& event) override;
  void factory_initvantle(wxCommandEvent& event) override;
  void factory_testall(wxCommandEvent& event) override;
  void factory_testflash(wxCommandEvent& event) override;
  void factory_testram(wxCommandEvent& event) override;
  void factory_testee(wxCommandEvent& event) override;
  void factory_testamp(wxCommandEvent& event) override;
  void factory_testenc(wxCommandEvent& event) override;
};
