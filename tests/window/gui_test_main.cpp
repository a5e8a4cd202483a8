// GoogleTest entry for the window tests: wxWidgets initialised with the
// program's own application object, wx assertions turned into test failures,
// and any modal dialog that no test expects answered and reported, so that a
// stray dialog fails the test instead of hanging it.
#include <gtest/gtest.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/wx.h>

#include "app/vantleutilityapp.hpp"
#include "support/scratch_log_home.hpp"

namespace {

void fail_on_assert(const wxString& file, int line, const wxString& func, const wxString& cond,
                    const wxString& msg) {
  ADD_FAILURE_AT(file.utf8_str(), line)
      << "wx assertion in " << func.utf8_str() << ": " << cond.utf8_str() << " " << msg.utf8_str();
}

class UnexpectedDialog : public wxModalDialogHook {
 protected:
  int Enter(wxDialog* dialog) override {
    wxString text;
    if (auto* m = dynamic_cast<wxMessageDialog*>(dialog))
      text = m->GetMessage();
    ADD_FAILURE() << "unexpected modal dialog: " << text.utf8_str();
    return wxID_OK;
  }
  void Exit(wxDialog*) override {}
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests (CTest's discovery at build time) needs no display.
  if (::testing::GTEST_FLAG(list_tests))
    return RUN_ALL_TESTS();
  vantle::test::ScratchLogHome log_home;
  wxApp::SetInstance(new MyApp);
  if (!wxEntryStart(argc, argv)) {
    std::cerr << "cannot initialise wxWidgets (no display?)\n";
    return 1;
  }
  wxSetAssertHandler(fail_on_assert);
  UnexpectedDialog hook;
  hook.Register();
  const int rc = RUN_ALL_TESTS();
  hook.Unregister();
  wxEntryCleanup();
  return rc;
}
