// vantle-utility: the program entry.
#if defined(__WXGTK__)
#include <dlfcn.h>
#endif

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "app/options.hpp"
#include "app/vantleutilityapp.hpp"
#include "util/log_file.hpp"
#include "util/version.hpp"

namespace {

// GTK, when it finds no display, does not fail cleanly inside the toolkit's
// start: it prints criticals and stops the process with SIGTRAP. So the X
// display is opened once first (a Wayland session is left to GTK). X11 comes
// with the toolkit's GTK, so it is looked up, not linked.
bool display_opens() {
#if defined(__WXGTK__)
  if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland && *wayland)
    return true;
  using Open = void* (*)(const char*);
  using Close = int (*)(void*);
  const auto open = reinterpret_cast<Open>(dlsym(RTLD_DEFAULT, "XOpenDisplay"));
  const auto close = reinterpret_cast<Close>(dlsym(RTLD_DEFAULT, "XCloseDisplay"));
  if (!open || !close)
    return true;  // not an X11 build: GTK decides
  void* display = open(nullptr);
  if (!display)
    return false;
  close(display);
#endif
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  vantle::app::Options options;
  try {
    options = vantle::app::parse_options(std::vector<std::string>(argv + 1, argv + argc),
                                         [](const char* name) { return std::getenv(name); });
  } catch (const std::invalid_argument& e) {
    std::cerr << "vantle-utility: " << e.what() << "\n\n" << vantle::app::usage();
    return 2;
  }
  if (options.help) {
    std::cout << vantle::app::usage();
    return 0;
  }
  if (options.version) {
    std::cout << vantle::version_line("vantle-utility");
    return 0;
  }
  if (options.bus)
    vantle::link::set_bus_choice(options.bus);
  if (!display_opens()) {
    std::cerr << "vantle-utility: cannot open a display (DISPLAY is "
              << (std::getenv("DISPLAY") ? "\"" + std::string(std::getenv("DISPLAY")) + "\""
                                         : std::string("not set"))
              << "): the window needs a graphical desktop\n";
    return 1;
  }
  // Started from the desktop menu, standard output goes nowhere: the log
  // also goes to a file the user can find.
  vantle::set_process_log_file(std::make_shared<vantle::LogFile>(
      "vantle-utility",
      vantle::default_log_path([](const char* name) { return std::getenv(name); })));

  // Standard output and standard error stay the process's own: the log goes
  // to the console.
  auto* app = new MyApp;
  app->options = options;
  wxApp::SetInstance(app);
  return wxEntry(argc, argv);
}
