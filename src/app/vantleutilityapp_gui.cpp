// The main window's layout. Only widgets, sizers and bindings live here; what
// the handlers do belongs to the window controller and the handler sets.
#include "app/vantleutilityapp_gui.hpp"

#include <wx/button.h>
#include <wx/font.h>
#include <wx/sizer.h>

#include <string>

#include "app/images.hpp"
#include "app/log.hpp"

using vantle::app::load_bitmap;

// Builds the main window's widgets once and routes their events to virtual handlers, so the class
// derived from this frame decides what a click does. The constructor makes the menus, the status
// bar and a logo above a grid of controls, then binds each control to a handler; menu entries get
// their binding through append_item(). The handlers defined here only report themselves through
// not_implemented(), and MyFrame overrides those behind the grid's controls. MyFrame's constructor
// runs after this one and relies on what it leaves: the widget members, the menu titles and the
// item labels. The caller's style bits are added to the fixed set, so MyFrame's default of 0 still
// gives a caption and a close box.
vantleutilityapp_frame::vantleutilityapp_frame(wxWindow* parent, wxWindowID id,
                                               const wxString& title, const wxPoint& pos,
                                               const wxSize& size, long style)
    : wxFrame(parent, id, title, pos, size,
              style | wxCAPTION | wxCLIP_CHILDREN | wxCLOSE_BOX | wxMAXIMIZE_BOX | wxMINIMIZE_BOX |
                  wxSYSTEM_MENU | wxTAB_TRAVERSAL) {
  // Both fonts ask for the same face at 11 points and differ only in weight. Where that face is
  // not installed, the toolkit picks a substitute, so text widths, and with them the fitted window
  // size, can differ between machines.
  const wxFont light_font(11, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_LIGHT, false,
                          wxT("Burlingame Pro"));
  const wxFont bold_font(11, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false,
                         wxT("Burlingame Pro"));

  // This replaces the title passed in, and MyFrame's constructor then replaces it again with the
  // utility's name and version.
  SetTitle(wxT("Configure V3"));
  // Set before any child exists, because children take over the parent's font as they are created.
  // text_id, button_2 and the other controls without a SetFont() of their own depend on this.
  SetFont(light_font);

  // Menu bar
  frame_menubar = new wxMenuBar();
  // The item labels double as keys: MyFrame's constructor finds the entries it greys out by the
  // menu title "Calibrate" and the exact label, for example "Tune Gains...". A label changed here
  // has to be changed there too.
  wxMenu* calibrate_menu = new wxMenu();
  append_item(calibrate_menu, wxT("Calibrate Active Vantle"),
              &vantleutilityapp_frame::calibrate_all);
  append_item(calibrate_menu, wxT("Calibrate All Active Vantles"),
              &vantleutilityapp_frame::calibrate_all_vantles);
  calibrate_menu->AppendSeparator();
  append_item(calibrate_menu, wxT("Test Magnetic Encoder"), &vantleutilityapp_frame::test_encoder);
  append_item(calibrate_menu, wxT("Current Sense Bias"), &vantleutilityapp_frame::calibrate_ibias);
  append_item(calibrate_menu, wxT("Current Sense Gainfactor"),
              &vantleutilityapp_frame::calibrate_igainfactor);
  append_item(calibrate_menu, wxT("Current Sense Timing"),
              &vantleutilityapp_frame::calibrate_itiming);
  append_item(calibrate_menu, wxT("Current Sense Slope"),
              &vantleutilityapp_frame::calibrate_islope);
  append_item(calibrate_menu, wxT("Encoder Zero"), &vantleutilityapp_frame::calibrate_enczero);
  append_item(calibrate_menu, wxT("Encoder Direction"), &vantleutilityapp_frame::calibrate_encdir);
  append_item(calibrate_menu, wxT("Encoder Lag"), &vantleutilityapp_frame::calibrate_enclag);
  calibrate_menu->AppendSeparator();
  append_item(calibrate_menu, wxT("Set User Direction..."), &vantleutilityapp_frame::set_user_dir);
  append_item(calibrate_menu, wxT("Tune Gains..."), &vantleutilityapp_frame::tune_gains);
  append_item(calibrate_menu, wxT("Save to CSV..."), &vantleutilityapp_frame::save_calibration);
  calibrate_menu->AppendSeparator();
  append_item(calibrate_menu, wxT("Exit"), &vantleutilityapp_frame::exit_program);
  // The menu bar owns the menu from here on, so nothing in this class deletes it.
  frame_menubar->Append(calibrate_menu, wxT("Calibrate"));

  // MyFrame looks this menu up by its title, disables each entry but "Flash...", then takes the
  // menu off the bar and deletes it. Remove() hands ownership back, which is why the delete is
  // there and not here.
  wxMenu* factory_menu = new wxMenu();
  append_item(factory_menu, wxT("Flash..."), &vantleutilityapp_frame::factory_flash);
  factory_menu->AppendSeparator();
  append_item(factory_menu, wxT("Initialize Vantle"), &vantleutilityapp_frame::factory_initvantle);
  factory_menu->AppendSeparator();
  append_item(factory_menu, wxT("Test All"), &vantleutilityapp_frame::factory_testall);
  factory_menu->AppendSeparator();
  append_item(factory_menu, wxT("Test Flash"), &vantleutilityapp_frame::factory_testflash);
  append_item(factory_menu, wxT("Test RAM"), &vantleutilityapp_frame::factory_testram);
  append_item(factory_menu, wxT("Test EEPROM"), &vantleutilityapp_frame::factory_testee);
  append_item(factory_menu, wxT("Test Amplifier"), &vantleutilityapp_frame::factory_testamp);
  append_item(factory_menu, wxT("Test Encoder"), &vantleutilityapp_frame::factory_testenc);
  frame_menubar->Append(factory_menu, wxT("Factory"));
  SetMenuBar(frame_menubar);

  // Status bar
  frame_statusbar = CreateStatusBar(2, wxSTB_DEFAULT_STYLE, wxID_ANY);
  // A positive width is fixed in pixels and a negative one is a share of what remains. The first
  // field therefore stays 100 wide for "Status:", and the second takes the rest, which is where
  // show_status() writes.
  const int frame_statusbar_widths[] = {100, -1};
  frame_statusbar->SetStatusWidths(2, frame_statusbar_widths);
  frame_statusbar->SetStatusText(wxT("Status:"), 0);
  frame_statusbar->SetStatusText(wxT("Ready"), 1);

  wxBoxSizer* sizer_1 = new wxBoxSizer(wxVERTICAL);
  bitmap_button_1 =
      new wxBitmapButton(this, wxID_ANY, load_bitmap(vantle::app::kLogoImage), wxDefaultPosition,
                         wxDefaultSize, wxBU_AUTODRAW | wxBU_EXACTFIT);
  // Equal minimum and maximum sizes pin the button to 600 by 100, so the layout stays the same
  // even when the logo's picture cannot be read.
  bitmap_button_1->SetMinSize(wxSize(600, 100));
  bitmap_button_1->SetMaxSize(wxSize(600, 100));
  bitmap_button_1->SetBackgroundColour(wxColour(255, 255, 255));
  sizer_1->Add(bitmap_button_1, 0, wxBOTTOM | wxFIXED_MINSIZE, 5);

  // Six rows by five columns with gaps of 5 pixels. Cells fill from left to right in the order of
  // the Add() calls, so each row below adds exactly five items, 30 in all; one more or one less
  // would shift everything after it. No row or column is growable: enlarging the window leaves
  // blank space and does not stretch the controls.
  wxFlexGridSizer* grid_sizer_1 = new wxFlexGridSizer(6, 5, 5, 5);
  sizer_1->Add(grid_sizer_1, 1, wxALL | wxEXPAND, 5);

  // Row 1
  wxStaticText* label_port = new wxStaticText(this, wxID_ANY, wxT("CAN Port:"), wxDefaultPosition,
                                              wxDefaultSize, wxALIGN_RIGHT);
  label_port->SetFont(bold_font);
  grid_sizer_1->Add(label_port, 0, wxALIGN_CENTER_VERTICAL | wxALIGN_RIGHT, 0);
  const wxString choice_port_choices[] = {wxT("can0"), wxT("can1"), wxT("can2"), wxT("can3")};
  choice_port =
      new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 4, choice_port_choices, 0);
  choice_port->SetMinSize(wxSize(100, 34));
  choice_port->SetMaxSize(wxSize(100, 34));
  choice_port->SetFont(light_font);
  // Selecting from code sends no wxEVT_CHOICE, so this does not open a port. Start-up calls
  // can_port() itself once the window is shown.
  choice_port->SetSelection(0);
  // The reserve flag keeps the cell's space while the control is hidden, so hiding it does not
  // move its neighbours.
  grid_sizer_1->Add(choice_port, 0, wxALIGN_CENTER_VERTICAL | wxRESERVE_SPACE_EVEN_IF_HIDDEN, 0);
  button_1 = new wxButton(this, wxID_ANY, wxT("Scan Vantles"));
  button_1->SetMinSize(wxSize(100, 34));
  button_1->SetFont(light_font);
  grid_sizer_1->Add(button_1, 0, wxALIGN_CENTER, 0);
  wxStaticText* label_vbus = new wxStaticText(this, wxID_ANY, wxT("Bus Voltage:"));
  label_vbus->SetFont(light_font);
  grid_sizer_1->Add(label_vbus, 0, wxALIGN_CENTER_VERTICAL | wxALIGN_RIGHT, 0);
  VBus = new wxStaticText(this, wxID_ANY, wxT("N/A"));
  VBus->SetMinSize(wxSize(60, 17));
  VBus->SetFont(light_font);
  grid_sizer_1->Add(VBus, 0, wxALIGN_CENTER_VERTICAL, 0);

  // Row 2
  wxStaticText* label_select_id = new wxStaticText(this, wxID_ANY, wxT("Select ID:"),
                                                   wxDefaultPosition, wxDefaultSize, wxALIGN_RIGHT);
  label_select_id->SetFont(bold_font);
  grid_sizer_1->Add(label_select_id, 0, wxALIGN_CENTER_VERTICAL | wxALIGN_RIGHT, 0);
  const wxString choice_id_choices[] = {wxT("None")};
  // No node is known while the window is being built, so "None" is the only entry. The count
  // passed here has to match the array's length.
  choice_id =
      new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 1, choice_id_choices, 0);
  choice_id->SetMinSize(wxSize(100, 34));
  choice_id->SetFont(light_font);
  choice_id->SetSelection(0);
  grid_sizer_1->Add(choice_id, 0, wxALIGN_CENTER_VERTICAL | wxRESERVE_SPACE_EVEN_IF_HIDDEN, 0);
  // An empty spacer takes the third cell, which puts the temperature label in column four, under
  // "Bus Voltage:".
  grid_sizer_1->Add(0, 0, 0, 0, 0);
  wxStaticText* label_ptemp = new wxStaticText(this, wxID_ANY, wxT("Vantle Temp:"));
  label_ptemp->SetFont(light_font);
  grid_sizer_1->Add(label_ptemp, 0, wxALIGN_CENTER_VERTICAL | wxALIGN_RIGHT, 0);
  PTemp = new wxStaticText(this, wxID_ANY, wxT("N/A"));
  PTemp->SetFont(light_font);
  grid_sizer_1->Add(PTemp, 0, wxALIGN_CENTER_VERTICAL, 0);

  // Row 3
  wxStaticText* label_new_id = new wxStaticText(this, wxID_ANY, wxT("New ID:"), wxDefaultPosition,
                                                wxDefaultSize, wxALIGN_CENTER_HORIZONTAL);
  label_new_id->SetFont(bold_font);
  grid_sizer_1->Add(label_new_id, 0, wxALIGN_CENTER_VERTICAL | wxALIGN_RIGHT, 0);
  // Without wxTE_PROCESS_ENTER the field would not send the wxEVT_TEXT_ENTER bound below, and
  // Enter would not reach set_id().
  text_id = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                           wxTE_PROCESS_ENTER);
  text_id->SetMinSize(wxSize(100, 34));
  grid_sizer_1->Add(text_id, 0, 0, 0);
  button_2 = new wxButton(this, wxID_ANY, wxT("Set"));
  button_2->SetMinSize(wxSize(100, 34));
  grid_sizer_1->Add(button_2, 0, 0, 0);
  wxStaticText* label_mtemp = new wxStaticText(this, wxID_ANY, wxT("Motor Temp:"));
  label_mtemp->SetFont(light_font);
  grid_sizer_1->Add(label_mtemp, 0, wxALIGN_CENTER_VERTICAL | wxALIGN_RIGHT | wxLEFT, 5);
  MTemp = new wxStaticText(this, wxID_ANY, wxT("N/A"));
  MTemp->SetFont(light_font);
  grid_sizer_1->Add(MTemp, 0, wxALIGN_CENTER_VERTICAL, 0);

  // Row 4
  wxStaticText* label_version = new wxStaticText(this, wxID_ANY, wxT("Version:"), wxDefaultPosition,
                                                 wxDefaultSize, wxALIGN_CENTER_HORIZONTAL);
  label_version->SetFont(bold_font);
  grid_sizer_1->Add(label_version, 0, wxALIGN_CENTER_VERTICAL | wxALIGN_RIGHT, 0);
  text_version = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                wxTE_READONLY);
  text_version->SetMinSize(wxSize(100, 34));
  // Read-only already stops typing; disabling also greys the field and keeps the focus out. Code
  // can still set its text.
  text_version->Enable(false);
  grid_sizer_1->Add(text_version, 0, 0, 0);
  button_8 = new wxButton(this, wxID_ANY, wxT("Update..."));
  button_8->SetMinSize(wxSize(100, 34));
  grid_sizer_1->Add(button_8, 0, 0, 0);
  wxStaticText* label_rpm = new wxStaticText(this, wxID_ANY, wxT("RPM:"));
  label_rpm->SetFont(light_font);
  grid_sizer_1->Add(label_rpm, 0, wxALIGN_CENTER_VERTICAL | wxALIGN_RIGHT, 0);
  Vrpm = new wxStaticText(this, wxID_ANY, wxT("N/A"));
  Vrpm->SetFont(light_font);
  grid_sizer_1->Add(Vrpm, 0, wxALIGN_CENTER_VERTICAL, 0);

  // Row 5
  wxStaticText* label_configure =
      new wxStaticText(this, wxID_ANY, wxT("Configure:"), wxDefaultPosition, wxDefaultSize,
                       wxALIGN_CENTER_HORIZONTAL);
  label_configure->SetFont(bold_font);
  grid_sizer_1->Add(label_configure, 0, wxALIGN_CENTER_VERTICAL | wxALIGN_RIGHT, 0);
  button_10 = new wxButton(this, wxID_ANY, wxT("Browse..."));
  button_10->SetMinSize(wxSize(100, 34));
  grid_sizer_1->Add(button_10, 0, 0, 0);
  // Three spacers fill up row 5, so that choice_test starts row 6 in the first column.
  grid_sizer_1->Add(0, 0, 0, 0, 0);
  grid_sizer_1->Add(0, 0, 0, 0, 0);
  grid_sizer_1->Add(0, 0, 0, 0, 0);

  // Row 6
  const wxString choice_test_choices[] = {wxT("Idle"), wxT("Trq (mNm)"), wxT("Vel (RPM)"),
                                          wxT("Pos (deg)"), wxT("Homing")};
  // The position in the list carries meaning: select_idle() takes index 0 as "Idle", returning
  // early when it is selected and selecting it otherwise. New tests must not be put in front of
  // it.
  choice_test =
      new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 5, choice_test_choices, 0);
  choice_test->SetMinSize(wxSize(124, 34));
  choice_test->SetSelection(0);
  grid_sizer_1->Add(
      choice_test, 0,
      wxALIGN_CENTER_VERTICAL | wxALIGN_RIGHT | wxLEFT | wxRESERVE_SPACE_EVEN_IF_HIDDEN, 5);
  text_testvalue = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                  wxTE_CENTRE | wxTE_PROCESS_ENTER);
  text_testvalue->SetMinSize(wxSize(100, 34));
  grid_sizer_1->Add(text_testvalue, 0, wxALIGN_CENTER_VERTICAL, 0);
  button_6 = new wxButton(this, wxID_ANY, wxT("Go"));
  button_6->SetMinSize(wxSize(100, 34));
  grid_sizer_1->Add(button_6, 0, wxALIGN_CENTER_VERTICAL, 0);
  Dial = new DialBitmap(this, wxID_ANY, load_bitmap(vantle::app::kDialImage));
  Dial->SetMinSize(wxSize(60, 60));
  grid_sizer_1->Add(Dial, 0, wxALIGN_CENTER, 0);
  Plus = new wxBitmapButton(this, wxID_ANY, load_bitmap(vantle::app::kMonitorOffImage),
                            wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
  // show_monitor_switch() reads this minimum size back to draw "Start" or "Stop" at 60 by 60 when
  // the switch's picture cannot be read.
  Plus->SetMinSize(wxSize(60, 60));
  grid_sizer_1->Add(Plus, 0, 0, 0);

  SetSizer(sizer_1);
  // Fit() shrinks or grows the frame to what the sizer needs, overriding the size passed in. It
  // has to follow the last Add(), or later controls would not be counted.
  sizer_1->Fit(this);
  Layout();

  // Control events
  bitmap_button_1->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { logo_click(e); });
  // The lambdas call through `this` when the event arrives, after construction has ended, so the
  // call reaches MyFrame's override.
  choice_port->Bind(wxEVT_CHOICE, [this](wxCommandEvent& e) { can_port(e); });
  button_1->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { scan_vantles(e); });
  choice_id->Bind(wxEVT_CHOICE, [this](wxCommandEvent& e) { select_id(e); });
  text_id->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent& e) { set_id(e); });
  button_2->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { set_id(e); });
  // Labels and handler names do not pair up as expected: "Update..." runs browse_fw(), while
  // "Browse..." on the next line runs file_to_v3().
  button_8->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { browse_fw(e); });
  button_10->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { file_to_v3(e); });
  choice_test->Bind(wxEVT_CHOICE, [this](wxCommandEvent& e) { select_test(e); });
  // Enter in the value field and the "Go" button share one handler, just as Enter in the ID field
  // and "Set" do.
  text_testvalue->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent& e) { run_test(e); });
  button_6->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { run_test(e); });
  Plus->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { on_off_adc(e); });
}

void vantleutilityapp_frame::append_item(wxMenu* menu, const wxString& label, Handler handler) {
  wxMenuItem* item = menu->Append(wxID_ANY, label, wxEmptyString);
  // wxID_ANY gave the item a fresh ID, and binding on the frame with that ID keeps entries apart.
  // The handler is captured by value because the lambda outlives this call, and calling a virtual
  // method through a member pointer still picks the override.
  Bind(
      wxEVT_MENU, [this, handler](wxCommandEvent& e) { (this->*handler)(e); }, item->GetId());
}

void vantleutilityapp_frame::not_implemented(const char* name, wxCommandEvent& event) {
  vantle::app::log_line(std::string("Event handler '") + name + "' not implemented!");
  // Skip() marks the event as not handled, so the toolkit goes on looking for another handler.
  event.Skip();
}

// Placeholder handlers.

void vantleutilityapp_frame::calibrate_all(wxCommandEvent& event) {
  // The name is a plain string that the compiler does not check against the method, so renaming a
  // handler means editing both.
  not_implemented("calibrate_all", event);
}
void vantleutilityapp_frame::calibrate_all_vantles(wxCommandEvent& event) {
  not_implemented("calibrate_all_vantles", event);
}
void vantleutilityapp_frame::test_encoder(wxCommandEvent& event) {
  not_implemented("test_encoder", event);
}
void vantleutilityapp_frame::calibrate_ibias(wxCommandEvent& event) {
  not_implemented("calibrate_ibias", event);
}
void vantleutilityapp_frame::calibrate_igainfactor(wxCommandEvent& event) {
  not_implemented("calibrate_igainfactor", event);
}
void vantleutilityapp_frame::calibrate_itiming(wxCommandEvent& event) {
  not_implemented("calibrate_itiming", event);
}
void vantleutilityapp_frame::calibrate_islope(wxCommandEvent& event) {
  not_implemented("calibrate_islope", event);
}
void vantleutilityapp_frame::calibrate_enczero(wxCommandEvent& event) {
  not_implemented("calibrate_enczero", event);
}
void vantleutilityapp_frame::calibrate_encdir(wxCommandEvent& event) {
  not_implemented("calibrate_encdir", event);
}
void vantleutilityapp_frame::calibrate_enclag(wxCommandEvent& event) {
  not_implemented("calibrate_enclag", event);
}
void vantleutilityapp_frame::set_user_dir(wxCommandEvent& event) {
  not_implemented("set_user_dir", event);
}
void vantleutilityapp_frame::tune_gains(wxCommandEvent& event) {
  not_implemented("tune_gains", event);
}
void vantleutilityapp_frame::save_calibration(wxCommandEvent& event) {
  not_implemented("save_calibration", event);
}
void vantleutilityapp_frame::exit_program(wxCommandEvent& event) {
  not_implemented("exit_program", event);
}
void vantleutilityapp_frame::factory_flash(wxCommandEvent& event) {
  not_implemented("factory_flash", event);
}
void vantleutilityapp_frame::factory_initvantle(wxCommandEvent& event) {
  not_implemented("factory_initvantle", event);
}
void vantleutilityapp_frame::factory_testall(wxCommandEvent& event) {
  not_implemented("factory_testall", event);
}
void vantleutilityapp_frame::factory_testflash(wxCommandEvent& event) {
  not_implemented("factory_testflash", event);
}
void vantleutilityapp_frame::factory_testram(wxCommandEvent& event) {
  not_implemented("factory_testram", event);
}
void vantleutilityapp_frame::factory_testee(wxCommandEvent& event) {
  not_implemented("factory_testee", event);
}
void vantleutilityapp_frame::factory_testamp(wxCommandEvent& event) {
  not_implemented("factory_testamp", event);
}
void vantleutilityapp_frame::factory_testenc(wxCommandEvent& event) {
  not_implemented("factory_testenc", event);
}
void vantleutilityapp_frame::logo_click(wxCommandEvent& event) {
  // From here to the end, each handler is overridden in MyFrame, so these bodies do not run for
  // its events.
  not_implemented("logo_click", event);
}
void vantleutilityapp_frame::can_port(wxCommandEvent& event) {
  // MyFrame also calls these handlers directly with an empty event, as at start-up. An override
  // must therefore read its input from the controls, not from the event.
  not_implemented("can_port", event);
}
void vantleutilityapp_frame::scan_vantles(wxCommandEvent& event) {
  not_implemented("scan_vantles", event);
}
void vantleutilityapp_frame::select_id(wxCommandEvent& event) {
  not_implemented("select_id", event);
}
void vantleutilityapp_frame::set_id(wxCommandEvent& event) {
  not_implemented("set_id", event);
}
void vantleutilityapp_frame::browse_fw(wxCommandEvent& event) {
  not_implemented("browse_fw", event);
}
void vantleutilityapp_frame::file_to_v3(wxCommandEvent& event) {
  not_implemented("file_to_v3", event);
}
void vantleutilityapp_frame::select_test(wxCommandEvent& event) {
  not_implemented("select_test", event);
}
void vantleutilityapp_frame::run_test(wxCommandEvent& event) {
  not_implemented("run_test", event);
}
void vantleutilityapp_frame::on_off_adc(wxCommandEvent& event) {
  not_implemented("on_off_adc", event);
}
