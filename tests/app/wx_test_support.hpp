// Helpers for tests that drive windows without an event loop.
#pragma once

#include <gtest/gtest.h>
#include <wx/app.h>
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
/// toolkit does when the user acts on it. Returns whether a handler consumed
/// the event (false when every handler skipped it).
inline bool send_command(wxWindow* target, wxEventType type, int id) {
  wxCommandEvent event(type, id);
  event.SetEventObject(target);
  return target->GetEventHandler()->ProcessEvent(event);
}

/// Sends the command event a control raises itself (its own identifier).
inline bool send_command(wxWindow* control, wxEventType type) {
  return send_command(control, type, control->GetId());
}

/// Standard output written while `action` runs.
inline std::string stdout_of(const std::function<void()>& action) {
  testing::internal::CaptureStdout();
  action();
  return testing::internal::GetCapturedStdout();
}

}  // namespace vantle::test
