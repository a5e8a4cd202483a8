// Helpers for the tests that make windows (their main: wx_test_main.cpp): one
// way to act on a control and one way to read the log the window writes on
// standard output.
#pragma once

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/choice.h>
#include <wx/event.h>
#include <wx/toplevel.h>
#include <wx/window.h>

#include <functional>
#include <memory>
#include <string>

namespace vantle::test {

/// Destroys a top-level window and lets the toolkit delete it at once.
struct DestroyWindow {
  void operator()(wxTopLevelWindow* window) const {
    window->Destroy();
    wxTheApp->ProcessIdle();
  }
};

/// Owns a top-level window for the length of a test.
template <class Window>
using WindowPtr = std::unique_ptr<Window, DestroyWindow>;

/// Delivers a command event of `type` and `id` to `target`'s handlers, as the
/// toolkit does when the user acts on it: a choice's event carries its
/// selection, and a handler's exception goes to the application object (the
/// program reports it on standard error). Returns whether a handler consumed
/// the event (false when every handler skipped it, or one threw).
inline bool send_command(wxWindow* target, wxEventType type, int id) {
  wxCommandEvent event(type, id);
  event.SetEventObject(target);
  if (auto* choice = dynamic_cast<wxChoice*>(target))
    event.SetInt(choice->GetSelection());
  return target->HandleWindowEvent(event);
}

/// Sends the command event a control raises itself (its own identifier).
inline bool send_command(wxWindow* control, wxEventType type) {
  return send_command(control, type, control->GetId());
}

/// Standard output written while `action` runs: the window's log.
inline std::string stdout_of(const std::function<void()>& action) {
  testing::internal::CaptureStdout();
  try {
    action();
  } catch (...) {
    // Ends the capture, or the next one would abort the program.
    testing::internal::GetCapturedStdout();
    throw;
  }
  return testing::internal::GetCapturedStdout();
}

}  // namespace vantle::test
