/*
 * Every handler here hands its own name and the event to not_implemented() and touches no other
 * state. The names are string literals, so renaming a handler needs the same edit in its text.
 */
#include "app/factory_menu.hpp"

// When this class is a base, C++ skips this initializer: the most derived class constructs the
// virtual base.
factory::factory() : vantleutilityapp_frame(nullptr, wxID_ANY, wxEmptyString) {}

void factory::factory_flash(wxCommandEvent& event) {
  not_implemented("factory_flash", event);
}

void factory::factory_initvantle(wxCommandEvent& event) {
  not_implemented("factory_initvantle", event);
}

void factory::factory_testall(wxCommandEvent& event) {
  not_implemented("factory_testall", event);
}

void factory::factory_testflash(wxCommandEvent& event) {
  not_implemented("factory_testflash", event);
}

void factory::factory_testram(wxCommandEvent& event) {
  not_implemented("factory_testram", event);
}

void factory::factory_testee(wxCommandEvent& event) {
  not_implemented("factory_testee", event);
}

void factory::factory_testamp(wxCommandEvent& event) {
  not_implemented("factory_testamp", event);
}

void factory::factory_testenc(wxCommandEvent& event) {
  not_implemented("factory_testenc", event);
}
