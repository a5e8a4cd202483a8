// Small steps every part of the window controller uses: its colours and
// images, waits on the process clock, and integer reads by object name.
#pragma once

#include <wx/bitmap.h>
#include <wx/colour.h>

#include <cstdint>

#include "canopen/remote_node.hpp"

namespace vantle::app {

inline const wxColour kGoGreen(66, 255, 0);
inline const wxColour kBlack(0, 0, 0);
inline const wxColour kRed(245, 16, 0);
inline const wxColour kOrange(255, 132, 0);
inline const wxColour kBlue(115, 155, 208);

inline constexpr const char* kDialImage = "images/dialnobgcroppedscaled.png";
inline constexpr const char* kMonitorOnImage = "images/negative-.png";
inline constexpr const char* kMonitorOffImage = "images/plus+.png";
inline constexpr const char* kIconImage = "images/CorvaneIcon.png";

/// Blocks the GUI thread for `s` seconds of the process clock.
void wait(double s);

/// The image at `path`; a missing file gives an empty bitmap, with no popup.
wxBitmap load_bitmap(const char* path);

/// `text` centred in black on white, a picture of `size`: what stands in
/// for a picture that cannot be read.
wxBitmap text_bitmap(const wxString& text, wxSize size);

/// Reads an integer object by name.
std::int64_t read_int(canopen::RemoteNode& node, const char* name);

}  // namespace vantle::app
