#include "app/dial_bitmap.hpp"

DialBitmap::DialBitmap(wxWindow* parent, wxWindowID id, const wxBitmapBundle& bitmap)
    : wxGenericStaticBitmap(parent, id, bitmap) {
  // Runs before the generic control's own paint handler, which it lets run.
  Bind(wxEVT_PAINT, &DialBitmap::on_paint, this);
}

void DialBitmap::turn_to(const wxImage& upright, double radians) {
  if (!upright.IsOk())
    return;
  turn_ = Turn{upright, radians};
  Refresh();
}

wxBitmap DialBitmap::GetBitmap() const {
  show_turn();
  return wxGenericStaticBitmap::GetBitmap();
}

void DialBitmap::SetBitmap(const wxBitmapBundle& bitmap) {
  turn_.reset();
  wxGenericStaticBitmap::SetBitmap(bitmap);
}

wxVisualAttributes DialBitmap::GetDefaultAttributes() const {
  if (!attributes_)
    attributes_ = wxGenericStaticBitmap::GetDefaultAttributes();
  return *attributes_;
}

void DialBitmap::on_paint(wxPaintEvent& event) {
  show_turn();
  event.Skip();
}

void DialBitmap::show_turn() const {
  if (!turn_)
    return;
  const wxImage image = turn_->upright;
  const double radians = turn_->radians;
  turn_.reset();
  const wxPoint centre(image.GetWidth() / 2, image.GetHeight() / 2);
  const wxImage turned = image.Rotate(radians, centre, true);
  // The rotation grows the image; its middle, at the dial's own size, keeps
  // the dial in place. Same size as before: no new layout, and the paint
  // under way draws it.
  const wxRect middle((turned.GetWidth() - image.GetWidth()) / 2,
                      (turned.GetHeight() - image.GetHeight()) / 2, image.GetWidth(),
                      image.GetHeight());
  const_cast<DialBitmap*>(this)->m_bitmapBundle = wxBitmap(turned.GetSubImage(middle));
}
