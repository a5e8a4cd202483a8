#include "app/vantleutilityapp.hpp"

#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "app/log.hpp"
#include "app/window_steps.hpp"
#include "canopen/eds.hpp"
#include "canopen/errors.hpp"
#include "drive/motion.hpp"
#include "drive/test_modes.hpp"
#include "link/bus_choice.hpp"
#include "operations/firmware.hpp"
#include "operations/host.hpp"
#include "operations/safe_stop.hpp"
#include "operations/settings.hpp"
#include "util/clock.hpp"
#include "util/data_folder.hpp"
#include "util/decimal.hpp"
#include "util/log_file.hpp"
#include "util/os_name.hpp"
#include "util/real_text.hpp"
#include "util/stop_signals.hpp"
#include "util/version.hpp"

using vantle::app::log_line;
namespace canopen = vantle::canopen;

using namespace vantle::app;

void show_message(const wxString& text) {
  wxMessageDialog dialog(nullptr, text, wxMessageBoxCaptionStr, wxOK);
  dialog.ShowModal();
}

namespace {

// A picture that cannot be read leaves a blank without a word (wxLogNull
// around every load), so start-up says once which ones were missed and where
// they were looked for: the working directory.
void log_missing_images() {
  std::string missing;
  for (const char* path : kWindowImages) {
    if (!std::ifstream(vantle::data_path(path)))
      missing += (missing.empty() ? "" : ", ") + std::string(path);
  }
  if (missing.empty())
    return;
  std::error_code ec;
  const auto folder = std::filesystem::current_path(ec);
  log_line("Cannot read image files " + missing + " in " + (ec ? "." : folder.string()));
}

// Every node object is made from the EDS: without it there is nothing to
// connect for. The message names the file and the folder it was looked for
// in, not a missing bus.
bool eds_readable() {
  try {
    canopen::import_eds(vantle::data_path(kEdsFile));
    return true;
  } catch (const canopen::EdsError& e) {
    log_line(e.what());
    show_message(wxString::FromUTF8(std::string(e.what()) +
                                    "\n\nStart the utility in the folder that holds " + kEdsFile +
                                    " and images/."));
    return false;
  }
}

// With --quit-after-start nobody answers a dialog: the first one start-up
// shows is its failure, printed on standard error before the process ends.
class QuitOnDialog : public wxModalDialogHook {
 public:
  bool failed = false;

 protected:
  int Enter(wxDialog* dialog) override {
    wxString text = dialog->GetTitle();
    if (auto* message = dynamic_cast<wxMessageDialog*>(dialog))
      text = message->GetMessage();
    failed = true;
    std::cerr << "vantle-utility: start-up failed: "
              << vantle::operations::one_line(text.utf8_string()) << std::endl;
    MyApp::exit_process(1);
    return wxID_CANCEL;
  }
  void Exit(wxDialog*) override {}
};

// Connects, resets every node and scans; the first node found is selected.
void start_on_bus(MyFrame& window) {
  if (!eds_readable())
    return;
  window.can_port();
  // With no bus there is nobody to reset or scan: the window stays up for
  // the user to choose another port or scan again; the connection has said
  // why in its dialog.
  if (!window.network || !window.network->connected()) {
    log_line("No Vantles active");
    return;
  }
  log_line("Booting...");
  window.network->reset_node(0);
  wait(0.5);
  window.scan_vantles();
  if (MyApp::getNodes()->empty()) {
    log_line("No Vantles active");
  } else {
    MyApp::addVantles(window.getID());
  }
}

}  // namespace

// ---- MyApp -------------------------------------------------------------------

std::vector<int> MyApp::ActiveID;
std::shared_ptr<canopen::ScanList> MyApp::Nodes = std::make_shared<canopen::ScanList>();

std::function<void(int)> MyApp::exit_process = [](int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
};

void MyApp::addVantles(int id) {
  ActiveID.push_back(id);
  log_line("Adding Vantle...");
}

void MyApp::removeVantle(int id) {
  auto it = std::find(ActiveID.begin(), ActiveID.end(), id);
  if (it == ActiveID.end()) {
    throw std::invalid_argument("node " + std::to_string(id) + " is not registered");
  }
  ActiveID.erase(it);
  log_line("Removing Vantle...");
}

bool MyApp::OnInit() {
  ActiveID.clear();
  Nodes = std::make_shared<canopen::ScanList>();
  wxInitAllImageHandlers();
  // No window of ours handles idle or update-UI events. Sending them to
  // every window after every event cost the monitor, which posts up to 200
  // refreshes a second, about a fifth of its GUI time.
  wxIdleEvent::SetMode(wxIDLE_PROCESS_SPECIFIED);
  wxUpdateUIEvent::SetMode(wxUPDATE_UI_PROCESS_SPECIFIED);

  // Whatever the window energises is followed from the start, so that a stop
  // signal can leave it idle.
  vantle::operations::follow_energised_drives();
  vantle::install_stop_signals([this](int signal, int count) {
    // The signal watcher's thread. A flash in progress holds the GUI thread
    // until it ends; the user is told here what the signals do to it.
    if (vantle::hard_stop_held())
      log_line(vantle::operations::flash_stop_notice(signal, count));
    if (count == 1) {
      CallAfter([this, signal] {
        if (frame)
          frame->stop_by_signal(signal);
      });
    }
  });
  frame = new MyFrame(nullptr, wxID_ANY, wxEmptyString);
  frame->support_url = options.support_url;
  vantle::link::BusChoice bus;
  try {
    bus = vantle::link::current_bus_choice();
  } catch (const std::invalid_argument&) {
    // A bad VANTLE_CAN_BUS: the connection says so; no bus, no known code.
  }
  {
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i)
      words.push_back(argv[i].utf8_string());
    vantle::copy_to_log_file(vantle::start_line("vantle-utility", vantle::kVersion, words,
                                                vantle::link::bus_choice_text(bus)));
  }
  const auto settings = vantle::operations::firmware_settings_in_force(
      options.bootloader_code, options.script_interpreter, bus, frame->os);
  frame->bootloader_code = settings.bootloader_code;
  frame->script_interpreter = settings.script_interpreter;
  SetTopWindow(frame);
  frame->Show();
  log_missing_images();

  QuitOnDialog quit_on_dialog;
  if (options.quit_after_start)
    quit_on_dialog.Register();
  start_on_bus(*frame);
  if (options.quit_after_start)
    quit_on_dialog.Unregister();
  if (options.quit_after_start && !quit_on_dialog.failed) {
    // Queued behind whatever start-up posted; closing goes through the
    // window's own close handling, which ends the process.
    CallAfter([this] { frame->Close(); });
  }
  return true;
}

bool MyApp::OnExceptionInMainLoop() {
  try {
    throw;
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    vantle::copy_to_log_file(e.what());
  } catch (...) {
    std::cerr << "unknown failure" << std::endl;
    vantle::copy_to_log_file("unknown failure");
  }
  return true;
}

void MyApp::OnUnhandledException() {
  OnExceptionInMainLoop();
}

// ---- MyFrame: construction -----------------------------------------------------

MyFrame::MyFrame(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                 const wxSize& size, long style)
    : vantleutilityapp_frame(parent, id, title, pos, size, style) {
  SetBackgroundColour(wxColour(255, 255, 255));

  gearRatio = vantle::drive::kGearRatio;
  encoderResolution = static_cast<int>(vantle::drive::kCountsPerMotorTurn);
  adcWasON = false;
  ADC_ON = false;
  lastMode = 0;
  firstRun = true;
  init = true;
  ID = 0;
  lastPosRad = 0;
  y = 0;
  os = vantle::os_name();
  script_interpreter = vantle::operations::default_script_interpreter(os);
  run_program = [](const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    return vantle::run_program(argv, limit);
  };
  open_page = [](const std::string& url) {
    wxLogNull quiet;  // the outcome is not examined: no toolkit popup either
    return wxLaunchDefaultBrowser(wxString::FromUTF8(url));
  };
  show_monitor_switch(false);
  // The monitor starts off, and off means black labels.
  for (wxStaticText* label : {VBus, PTemp, MTemp, Vrpm})
    label->SetForegroundColour(kBlack);
  // Each repaint of the dial (up to 100 a second) also paints the frame behind it, and a paint
  // context asks its window for a text colour; without one of its own the frame would ask the
  // theme, a style lookup that costs more than drawing the dial.
  SetOwnForegroundColour(GetForegroundColour());

  {
    wxLogNull quiet;
    wxIcon icon;
    icon.CopyFromBitmap(load_bitmap(kIconImage));
    if (icon.IsOk())
      SetIcon(icon);
  }
  SetTitle("Vantle Utility App - v" + std::string(vantle::kVersion));
  button_6->SetBackgroundColour(kGoGreen);
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) { onCloseFrame(e); });

  for (const char* item : {"Current Sense Timing", "Current Sense Slope", "Encoder Direction",
                           "Tune Gains...", "Save to CSV..."}) {
    frame_menubar->Enable(frame_menubar->FindMenuItem("Calibrate", item), false);
  }
  for (const char* item : {"Initialize Vantle", "Test All", "Test Flash", "Test RAM", "Test EEPROM",
                           "Test Amplifier", "Test Encoder"}) {
    frame_menubar->Enable(frame_menubar->FindMenuItem("Factory", item), false);
  }
  delete frame_menubar->Remove(static_cast<size_t>(frame_menubar->FindMenu("Factory")));
}

MyFrame::~MyFrame() {
  quiet_watch_.reset();
  // Frames still on the bus must not reach a window that is gone.
  if (network)
    network->sync().stop();
  network.reset();
  node.reset();
}

// ---- Steps the handlers share -------------------------------------------------

void MyFrame::show_monitor_switch(bool on) {
  wxBitmap picture = load_bitmap(on ? kMonitorOnImage : kMonitorOffImage);
  if (!picture.IsOk()) {
    // Without its picture the switch would be an empty patch nobody finds:
    // it gets its job written on it instead.
    const wxSize size = Plus->GetMinSize();
    picture = text_bitmap(on ? "Stop" : "Start", size.x > 0 ? size : wxSize(60, 60));
  }
  Plus->SetBitmapLabel(picture);
}

void MyFrame::idle_routine() {
  lastMode = 0;
  node->write("SetModeOfOperation", std::int64_t{0});
  button_6->SetBackgroundColour(kGoGreen);
  button_6->SetLabel("Go");
  log_line("Idling...");
}

void MyFrame::idle_if_testing() {
  if (lastMode == 0)
    return;
  lastMode = 0;  // not retried when the write fails
  if (!node)
    throw canopen::Error("no node selected");
  idle_routine();
}

void MyFrame::select_idle() {
  if (choice_test->GetSelection() == 0)
    return;
  lastMode = 0;
  log_line("Setting Mode = IDLE");
  choice_test->SetSelection(0);
  if (!node)
    throw canopen::Error("no node selected");
  node->write("SetModeOfOperation", std::int64_t{0});
}

void MyFrame::show_status(const wxString& text) {
  frame_statusbar->SetStatusText(text, 1);
  frame_statusbar->Update();
}

void MyFrame::show_busy(const wxString& text) {
  show_status(text);
  wxTheApp->Yield(true);
}

void MyFrame::refuse(const std::string& text) {
  window_host_.refuse(text);
}

void MyFrame::suspend_monitor() {
  adcWasON = ADC_ON;
  if (ADC_ON)
    on_off_adc();
}

void MyFrame::resume_monitor() {
  if (!ADC_ON && adcWasON)
    on_off_adc();
}

// ---- Support page and shutdown -------------------------------------------------

void MyFrame::logo_click(wxCommandEvent&) {
  suspend_monitor();
  if (support_url.empty()) {
    log_line("No support page address set: start with --support-url URL or set " +
             std::string("VANTLE_SUPPORT_URL"));
  } else {
    open_page(support_url);
  }
  log_line("Opening support site...");
  resume_monitor();
}

void MyFrame::stop_by_signal(int signal) {
  const std::string what = window_host_.procedure_at_stop();
  log_line("Stopped by " + vantle::signal_name(signal) + (what.empty() ? "" : " during " + what));
  vantle::operations::leave_drives_idle([](const std::string& line) { log_line(line); });
  Destroy();
  log_line("Closing Frame...");
  MyApp::exit_process(128 + signal);
}

void MyFrame::onCloseFrame(wxCloseEvent&) {
  try {
    if (!node)
      throw canopen::Error("no node selected");
    node->write("SetModeOfOperation", std::int64_t{0});
    MyApp::removeVantle(getID());
  } catch (const std::exception&) {
    // Closing goes on whatever the node says.
  }
  Destroy();
  log_line("Closing Frame...");
  MyApp::exit_process(0);
}
