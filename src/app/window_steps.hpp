// Small steps every part of the window controller uses: its colours and
// images, waits on the process clock, and integer reads by object name.
#pragma once

#include <wx/bitmap.h>
#include <wx/colour.h>

#include <cstdint>

#include "app/images.hpp"
#include "canopen/remote_node.hpp"

namespace vantle::app {

inline const wxColour kGoGreen(66, 255, 0);
inline const wxColour kBlack(0, 0, 0);
inline const wxColour kRed(245, 16, 0);
inline const wxColour kOrange(255, 132, 0);
inline const wxColour kBlue(115, 155, 208);

/// Blocks the GUI thread for `s` seconds of the process clock.
void wait(double s);

/// `text` centred in black on white, a picture of `size`: what stands in
/// for a picture that cannot be read.
wxBitmap text_bitmap(const wxString& text, wxSize size);

/// Reads an integer object by name.
std::int64_t read_int(canopen::RemoteNode& node, const char* name);

}  // namespace vantle::app
