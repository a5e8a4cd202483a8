// The window's pictures: where each one is, and reading one.
#pragma once

#include <wx/bitmap.h>
#include <wx/image.h>

namespace vantle::app {

// Relative to the working directory, else to the installed data folder.
inline constexpr const char* kLogoImage = "images/CorvaneLogoScaled-NoBG.png";
inline constexpr const char* kDialImage = "images/dialnobgcroppedscaled.png";
inline constexpr const char* kMonitorOnImage = "images/negative-.png";
inline constexpr const char* kMonitorOffImage = "images/plus+.png";
inline constexpr const char* kIconImage = "images/CorvaneIcon.png";

/// Every picture the window shows, for start-up's check.
inline constexpr const char* kWindowImages[] = {kLogoImage, kDialImage, kMonitorOnImage,
                                                kMonitorOffImage, kIconImage};

/// The picture at `path` (looked up as above). One that cannot be read gives
/// an invalid bitmap or image, which the controls show as empty; the
/// toolkit's error popup is suppressed, since nobody may be there to close it.
wxBitmap load_bitmap(const char* path);
wxImage load_image(const char* path);

}  // namespace vantle::app
