// vantle-utility: the program entry.
#include <wx/init.h>
#include <wx/log.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/options.hpp"
#include "app/vantleutilityapp.hpp"
#include "util/log_file.hpp"
#include "util/program_arguments.hpp"
#include "util/version.hpp"

namespace {

// What wxWidgets logs while the toolkit starts. Its default target would show
// it in a message box, which needs the display that may be what failed
// (without one GTK stops the process with SIGTRAP), so it is held here. A
// start that succeeds deletes this target for the window's default one, and
// what it held goes to standard error; a start that fails has it dropped.
class StartLog : public wxLog {
 public:
  ~StartLog() override {
    for (const std::string& line : lines_)
      std::cerr << line << '\n';
  }
  void drop() { lines_.clear(); }

 protected:
  void DoLogText(const wxString& text) override { lines_.push_back(text.utf8_string()); }

 private:
  std::vector<std::string> lines_;
};

void say_no_display() {
  const char* display = std::getenv("DISPLAY");
  std::cerr << "vantle-utility: cannot open a display (DISPLAY is "
            << (display ? "\"" + std::string(display) + "\"" : std::string("not set"))
            << "): the window needs a graphical desktop\n";
}

// As wxEntry() does once the library has started, which it then cleans up.
int run_started_app() {
  int status = -1;
  try {
    if (wxTheApp->CallOnInit()) {
      struct CallOnExit {
        ~CallOnExit() { wxTheApp->OnExit(); }
      } on_exit;
      status = wxTheApp->OnRun();
    }
  } catch (...) {
    wxTheApp->OnUnhandledException();
    status = -1;
  }
  wxEntryCleanup();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  vantle::app::Options options;
  try {
    const std::vector<std::string> args = vantle::utf8_arguments(argc, argv);
    options = vantle::app::parse_options(std::vector<std::string>(args.begin() + 1, args.end()),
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

  auto* app = new MyApp;
  app->options = options;
  wxApp::SetInstance(app);
  // The toolkit's own start is the test for a display: a connection of our
  // own, opened and closed first, would let an X server without a window
  // manager reset under the toolkit's. wxWidgets' start on GTK fails when GTK
  // cannot open its display, and the one line below then says so in place of
  // wx's own words.
  auto* start_log = new StartLog;
  wxLog::SetActiveTarget(start_log);
  if (!wxEntryStart(argc, argv)) {
    // A start that fails leaves the target in place.
    std::unique_ptr<wxLog> held(wxLog::SetActiveTarget(nullptr));
    if (held.get() == start_log)
      start_log->drop();
    say_no_display();
    return 1;
  }

  // Started from the desktop menu, standard output goes nowhere: the log
  // also goes to a file the user can find.
  vantle::set_process_log_file(std::make_shared<vantle::LogFile>(
      "vantle-utility",
      vantle::default_log_path([](const char* name) { return std::getenv(name); })));

  // Standard output and standard error stay the process's own: the log goes
  // to the console.
  return run_started_app();
}
