// vantle-utility: the program entry.
#include <cstdlib>
#include <iostream>
#include <memory>

#include "app/options.hpp"
#include "app/vantleutilityapp.hpp"
#include "util/log_file.hpp"
#include "util/version.hpp"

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
  // Started from the desktop menu, standard output goes nowhere: the log
  // also goes to a file the user can find.
  vantle::set_process_log_file(std::make_shared<vantle::LogFile>(
      vantle::default_log_path([](const char* name) { return std::getenv(name); })));

  // Standard output and standard error stay the process's own: the log goes
  // to the console.
  auto* app = new MyApp;
  app->options = options;
  wxApp::SetInstance(app);
  return wxEntry(argc, argv);
}
