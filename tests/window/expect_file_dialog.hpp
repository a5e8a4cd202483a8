// Answers a modal file dialog in a window test and checks how it was made.
#pragma once

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/filedlg.h>
#include <wx/testing.h>
#include <wx/utils.h>

#include <string>

#include "util/os_name.hpp"

namespace vantle::test {

struct FileDialogLook {
  std::string message;
  std::string folder;
  std::string wildcard;
  long style = wxFD_OPEN | wxFD_FILE_MUST_EXIST;
};

// The window's two file dialogs. They open beside bin\ on Windows, in the
// working directory elsewhere.
inline const bool kOnWindows = os_name() == "windows";
inline const FileDialogLook kScriptDialog{
    "Open CANopen CSV file", kOnWindows ? "../config" : "config/", "CSV files (*.csv)|*.csv"};
inline const FileDialogLook kLinuxFirmwareDialog{"Select firmware file", "firmware/",
                                                 "BIN files (*.bin;*.ebin)|*.bin;*.ebin"};
inline const FileDialogLook kFirmwareDialog{"Select firmware file",
                                            kOnWindows ? "../firmware" : "firmware/",
                                            "BIN files (*.bin;*.ebin)|*.bin;*.ebin"};

/// Expects a file dialog that looks like `look`; answers OK with `path`, or
/// cancels when `path` is empty.
class ExpectFileDialog : public wxExpectModal<wxFileDialog> {
 public:
  ExpectFileDialog(FileDialogLook look, const std::string& path)
      : wxExpectModal<wxFileDialog>(wxString::FromUTF8(path), path.empty() ? wxID_CANCEL : wxID_OK),
        look_(std::move(look)) {
    Describe("file dialog \"" + look_.message + "\"");
  }

 protected:
  int OnInvoked(wxFileDialog* dialog) const override {
    EXPECT_EQ(dialog->GetMessage().utf8_string(), look_.message);
    EXPECT_EQ(dialog->GetDirectory().utf8_string(), look_.folder);
    EXPECT_EQ(dialog->GetWildcard().utf8_string(), look_.wildcard);
    EXPECT_EQ(dialog->GetWindowStyle() & (wxFD_OPEN | wxFD_SAVE | wxFD_FILE_MUST_EXIST),
              look_.style);
    EXPECT_EQ(dialog->GetFilename(), "");
    const int answer = wxExpectModal<wxFileDialog>::OnInvoked(dialog);
    // GTK's file chooser takes a path in the background, as it loads the
    // folder: let it, within a bound, so that the handler reads it back.
    const wxString want = m_path;
    for (int i = 0; i < 300 && answer == wxID_OK && dialog->GetPath() != want; ++i) {
      wxTheApp->Yield(true);
      wxMilliSleep(10);
    }
    EXPECT_TRUE(answer != wxID_OK || dialog->GetPath() == want) << dialog->GetPath();
    return answer;
  }

 private:
  FileDialogLook look_;
};

}  // namespace vantle::test
