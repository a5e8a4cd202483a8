// The monitor's dial.
#pragma once

#include <wx/generic/statbmpg.h>
#include <wx/image.h>

#include <optional>

/// A static bitmap that the monitor turns up to 100 times a second. The
/// generic control repaints only its own rectangle when its picture changes,
/// where the toolkit's native one makes the whole window size itself again;
/// and the theme's colours, which a paint context asks for on every repaint,
/// are looked up once instead of on each.
class DialBitmap : public wxGenericStaticBitmap {
 public:
  DialBitmap(wxWindow* parent, wxWindowID id, const wxBitmapBundle& bitmap);

  /// Shows `upright` turned by `radians` about its middle, at its own size.
  /// The turning waits for the next paint, or for GetBitmap(): the screen
  /// shows at most one picture per display frame, so of several turns in
  /// between only the last is computed, and it is the picture that turning
  /// every time would have left.
  void turn_to(const wxImage& upright, double radians);

  wxBitmap GetBitmap() const override;
  void SetBitmap(const wxBitmapBundle& bitmap) override;
  wxVisualAttributes GetDefaultAttributes() const override;

 private:
  struct Turn {
    wxImage upright;  // shares the caller's pixels
    double radians;
  };

  void on_paint(wxPaintEvent& event);
  /// Makes the turn that waits, if any, the picture shown.
  void show_turn() const;

  mutable std::optional<Turn> turn_;
  mutable std::optional<wxVisualAttributes> attributes_;
};
