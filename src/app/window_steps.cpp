#include "app/window_steps.hpp"

#include <wx/dcmemory.h>

#include "util/clock.hpp"

namespace vantle::app {

void wait(double s) {
  clock().sleep_for(seconds(s));
}

wxBitmap text_bitmap(const wxString& text, wxSize size) {
  wxBitmap bitmap(size);
  wxMemoryDC dc(bitmap);
  dc.SetBackground(*wxWHITE_BRUSH);
  dc.Clear();
  dc.SetPen(*wxBLACK_PEN);
  dc.SetBrush(*wxTRANSPARENT_BRUSH);
  dc.DrawRectangle(wxPoint(0, 0), size);
  dc.SetTextForeground(*wxBLACK);
  dc.SetFont(wxFont(wxFontInfo(11).Bold()));
  const wxSize extent = dc.GetTextExtent(text);
  dc.DrawText(text, (size.x - extent.x) / 2, (size.y - extent.y) / 2);
  dc.SelectObject(wxNullBitmap);
  return bitmap;
}

std::int64_t read_int(canopen::RemoteNode& node, const char* name) {
  return canopen::to_int64(node.read(name));
}

}  // namespace vantle::app
