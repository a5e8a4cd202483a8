/*
 * Loads pictures through the data folder lookup, registering the PNG handler on first need.
 */
#include "app/images.hpp"

#include <wx/log.h>

#include "util/data_folder.hpp"

namespace vantle::app {

wxImage load_image(const char* path) {
  // Suppresses logging until the function returns, so it covers the load too.
  wxLogNull quiet;
  if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr)
    wxImage::AddHandler(new wxPNGHandler);
  return wxImage(wxString::FromUTF8(vantle::data_path(path)), wxBITMAP_TYPE_ANY);
}

wxBitmap load_bitmap(const char* path) {
  const wxImage image = load_image(path);
  // An invalid image must not reach the converting constructor.
  return image.IsOk() ? wxBitmap(image) : wxBitmap();
}

}  // namespace vantle::app
