// The monitor's dial.
#pragma once

#include <wx/generic/statbmpg.h>

#include <optional>

/// A static bitmap that the monitor turns up to 100 times a second. The
/// generic control repaints only its own rectangle when its picture changes,
/// where the toolkit's native one makes the whole window size itself again;
/// and the theme's colours, which a paint context asks for on every repaint,
/// are looked up once instead of on each.
class DialBitmap : public wxGenericStaticBitmap {
 public:
  using wxGenericStaticBitmap::wxGenericStaticBitmap;

  wxVisualAttributes GetDefaultAttributes() const override {
    if (!attributes_)
      attributes_ = wxGenericStaticBitmap::GetDefaultAttributes();
    return *attributes_;
  }

 private:
  mutable std::optional<wxVisualAttributes> attributes_;
};
