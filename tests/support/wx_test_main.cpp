// GoogleTest entry point for every test program that makes windows. The
// toolkit runs with the program's own application object (its OnInit is left
// to the tests that start the program), a failed toolkit assertion fails the
// running test, and a modal dialog that no test expects fails the test and is
// answered, so that it cannot hang the run waiting for a click.
#include <gtest/gtest.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/wx.h>

#include <iostream>

#include "app/vantleutilityapp.hpp"
#include "support/scratch_log_home.hpp"

namespace {

void fail_on_assert(const wxString& file, int line, const wxString& func, const wxString& cond,
                    const wxString& msg) {
  ADD_FAILURE_AT(file.utf8_str(), line)
      << "wx assertion in " << func.utf8_str() << ": " << cond.utf8_str() << " " << msg.utf8_str();
}

// Registered first, so that the hooks of wxTEST_DIALOG come before it and it
// only sees the dialogs they leave.
class UnexpectedDialog : public wxModalDialogHook {
 protected:
  int Enter(wxDialog* dialog) override {
    wxString text;
    if (auto* m = dynamic_cast<wxMessageDialog*>(dialog))
      text = m->GetMessage();
    ADD_FAILURE() << "unexpected modal dialog \"" << dialog->GetTitle().utf8_str()
                  << "\": " << text.utf8_str();
    return wxID_OK;
  }
  void Exit(wxDialog*) override {}
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Listing the tests (CTest's discovery at build time) needs no display.
  if (GTEST_FLAG_GET(list_tests))
    return RUN_ALL_TESTS();
  vantle::test::ScratchLogHome log_home;
  wxApp::SetInstance(new MyApp);
  if (!wxEntryStart(argc, argv)) {
    std::cerr << "cannot start the GUI toolkit; is a display available?\n";
    return 1;
  }
  wxSetAssertHandler(fail_on_assert);
  UnexpectedDialog hook;
  hook.Register();
  const int result = RUN_ALL_TESTS();
  hook.Unregister();
  wxEntryCleanup();
  return result;
}
