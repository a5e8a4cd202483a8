// The main window's layout: frame style, fonts, menu bar, status bar, sizers and
// controls, and the binding of every menu and control event to a named handler.
//
// Kept apart from the window's logic on purpose. The handlers declared here are
// placeholders that only log that they are not implemented; the calibration
// and factory handler sets and the window controller override them. Each event
// is bound to a call of the virtual handler, so the most derived override runs.
#pragma once

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>

#include "app/dial_bitmap.hpp"

class vantleutilityapp_frame : public wxFrame {
 public:
  /// Builds the whole layout. The arguments go to wxFrame unchanged, except
  /// `style`, which is combined with the caption, system menu, close, minimize
  /// and maximize boxes, child clipping and tab traversal (never a resize
  /// border). Images are read from "images/" under the working directory; a
  /// missing image or font face leaves the toolkit's fallback and logs nothing.
  /// GUI thread only.
  vantleutilityapp_frame(wxWindow* parent, wxWindowID id, const wxString& title,
                         const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                         long style = 0);

  // Menu handlers: "Calibrate".
  virtual void calibrate_all(wxCommandEvent& event);
  virtual void calibrate_all_vantles(wxCommandEvent& event);
  virtual void test_encoder(wxCommandEvent& event);
  virtual void calibrate_ibias(wxCommandEvent& event);
  virtual void calibrate_igainfactor(wxCommandEvent& event);
  virtual void calibrate_itiming(wxCommandEvent& event);
  virtual void calibrate_islope(wxCommandEvent& event);
  virtual void calibrate_enczero(wxCommandEvent& event);
  virtual void calibrate_encdir(wxCommandEvent& event);
  virtual void calibrate_enclag(wxCommandEvent& event);
  virtual void set_user_dir(wxCommandEvent& event);
  virtual void tune_gains(wxCommandEvent& event);
  virtual void save_calibration(wxCommandEvent& event);
  virtual void exit_program(wxCommandEvent& event);
  // Menu handlers: "Factory".
  virtual void factory_flash(wxCommandEvent& event);
  virtual void factory_initvantle(wxCommandEvent& event);
  virtual void factory_testall(wxCommandEvent& event);
  virtual void factory_testflash(wxCommandEvent& event);
  virtual void factory_testram(wxCommandEvent& event);
  virtual void factory_testee(wxCommandEvent& event);
  virtual void factory_testamp(wxCommandEvent& event);
  virtual void factory_testenc(wxCommandEvent& event);
  // Control handlers.
  virtual void logo_click(wxCommandEvent& event);
  virtual void can_port(wxCommandEvent& event);
  virtual void scan_vantles(wxCommandEvent& event);
  virtual void select_id(wxCommandEvent& event);
  virtual void set_id(wxCommandEvent& event);
  virtual void browse_fw(wxCommandEvent& event);
  virtual void file_to_v3(wxCommandEvent& event);
  virtual void select_test(wxCommandEvent& event);
  virtual void run_test(wxCommandEvent& event);
  virtual void on_off_adc(wxCommandEvent& event);

  // Widgets, owned by the frame (the toolkit destroys them with it).
  wxMenuBar* frame_menubar = nullptr;
  wxStatusBar* frame_statusbar = nullptr;
  wxBitmapButton* bitmap_button_1 = nullptr;  // logo button
  wxChoice* choice_port = nullptr;            // CAN port selector
  wxButton* button_1 = nullptr;               // "Scan Vantles"
  wxStaticText* VBus = nullptr;               // bus voltage readout
  wxChoice* choice_id = nullptr;              // node selector
  wxStaticText* PTemp = nullptr;              // amplifier temperature readout
  wxTextCtrl* text_id = nullptr;              // new node ID
  wxButton* button_2 = nullptr;               // "Set"
  wxStaticText* MTemp = nullptr;              // motor temperature readout
  wxTextCtrl* text_version = nullptr;         // firmware version, read-only
  wxButton* button_8 = nullptr;               // "Update..."
  wxStaticText* Vrpm = nullptr;               // output speed readout
  wxButton* button_10 = nullptr;              // "Browse..."
  wxChoice* choice_test = nullptr;            // quick test selector
  wxTextCtrl* text_testvalue = nullptr;       // quick test value
  wxButton* button_6 = nullptr;               // "Go"
  DialBitmap* Dial = nullptr;                 // output-shaft position dial
  wxBitmapButton* Plus = nullptr;             // live monitor switch

 protected:
  /// The body of every placeholder handler: logs "Event handler '<name>' not
  /// implemented!" and lets the event pass on.
  static void not_implemented(const char* name, wxCommandEvent& event);

 private:
  using Handler = void (vantleutilityapp_frame::*)(wxCommandEvent&);
  // Appends a plain item and binds its menu event to `handler` on the frame.
  void append_item(wxMenu* menu, const wxString& label, Handler handler);
};
