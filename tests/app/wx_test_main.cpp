// GoogleTest entry point for the GUI tests: starts the toolkit around the test
// run, without an event loop. Tests create windows, send them events directly
// and destroy them again (see wx_test_support.hpp).
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include <iostream>

#include "support/scratch_log_home.hpp"

namespace {

wxString text_or_empty(const wxChar* text) {
  return text == nullptr ? wxString() : wxString(text);
}

}  // namespace

class VantleTestApp : public wxApp {
 public:
  bool OnInit() override { return true; }

  // A failed toolkit assertion fails the running test instead of opening a
  // dialog that nobody is there to close.
  void OnAssertFailure(const wxChar* file, int line, const wxChar* func, const wxChar* cond,
                       const wxChar* msg) override {
    ADD_FAILURE_AT(text_or_empty(file).utf8_string().c_str(), line)
        << "toolkit assertion failed in " << text_or_empty(func).utf8_string() << ": "
        << text_or_empty(cond).utf8_string() << " " << text_or_empty(msg).utf8_string();
  }
};

wxIMPLEMENT_APP_NO_MAIN(VantleTestApp);

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Listing the tests (CTest's discovery at build time) needs no display.
  if (GTEST_FLAG_GET(list_tests)) {
    return RUN_ALL_TESTS();
  }
  vantle::test::ScratchLogHome log_home;
  if (!wxEntryStart(argc, argv)) {
    std::cerr << "cannot start the GUI toolkit; is a display available?\n";
    return 1;
  }
  if (!wxTheApp->CallOnInit()) {
    wxEntryCleanup();
    return 1;
  }
  const int result = RUN_ALL_TESTS();
  wxTheApp->OnExit();
  wxEntryCleanup();
  return result;
}
