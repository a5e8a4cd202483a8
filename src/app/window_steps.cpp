#include "app/window_steps.hpp"

#include <wx/log.h>

#include "util/clock.hpp"
#include "util/data_folder.hpp"

namespace vantle::app {

void wait(double s) {
  clock().sleep_for(seconds(s));
}

wxBitmap load_bitmap(const char* path) {
  wxLogNull quiet;
  return wxBitmap(wxString::FromUTF8(vantle::data_path(path)), wxBITMAP_TYPE_ANY);
}

std::int64_t read_int(canopen::RemoteNode& node, const char* name) {
  return canopen::to_int64(node.read(name));
}

}  // namespace vantle::app
