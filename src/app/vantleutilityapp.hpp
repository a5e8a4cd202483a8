// The application object and the window controller: start-up, the bus
// connection, node scan and selection, the ID change, the live monitor, the
// quick motion tests and shutdown, each concern in its own
// vantleutilityapp_*.cpp. Everything here runs on the GUI thread, except the two TPDO
// callbacks, which run on the CAN receive thread and only post.
#pragma once

#include <wx/wx.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/calibrate_menu.hpp"
#include "app/factory_menu.hpp"
#include "app/options.hpp"
#include "app/window_host.hpp"
#include "canopen/network.hpp"
#include "operations/scan.hpp"
#include "util/clock.hpp"
#include "util/external_program.hpp"

namespace vantle::app {
using operations::kEdsFile;
}

class MyFrame : public calibrate, public factory {
 public:
  MyFrame(wxWindow* parent, wxWindowID id, const wxString& title,
          const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
          long style = 0);
  ~MyFrame() override;

  void setID(int id) { ID = id; }
  int getID() const { return ID; }

  void configure_Vantle();
  void tpdo3_callback(const vantle::canopen::PdoMap& pdo);
  void tpdo4_callback(const vantle::canopen::PdoMap& pdo);

  void logo_click(wxCommandEvent& event) override;
  void can_port(wxCommandEvent& event) override;
  void scan_vantles(wxCommandEvent& event) override;
  void select_id(wxCommandEvent& event) override;
  void set_id(wxCommandEvent& event) override;
  void on_off_adc(wxCommandEvent& event) override;
  void select_test(wxCommandEvent& event) override;
  void run_test(wxCommandEvent& event) override;
  void file_to_v3(wxCommandEvent& event) override;
  void browse_fw(wxCommandEvent& event) override;

  vantle::calibration::CalibrationHost& calibration_host() override { return window_host_; }

  void getMonitor();
  void getPosition();
  void onCloseFrame(wxCloseEvent& event);
  /// The end of the program on a stop signal (SIGINT, SIGTERM, SIGHUP),
  /// once the procedure it interrupted has ended: every drive the window
  /// energised is left idle, then the window closes and the process ends
  /// with 128 + `signal`.
  void stop_by_signal(int signal);

  // The handlers are also called directly, with no event of their own.
  void can_port() { call(&MyFrame::can_port); }
  void scan_vantles() { call(&MyFrame::scan_vantles); }
  void select_id() { call(&MyFrame::select_id); }
  void set_id() { call(&MyFrame::set_id); }
  void on_off_adc() { call(&MyFrame::on_off_adc); }
  void select_test() { call(&MyFrame::select_test); }
  void run_test() { call(&MyFrame::run_test); }
  void file_to_v3() { call(&MyFrame::file_to_v3); }
  void browse_fw() { call(&MyFrame::browse_fw); }

  // Steps several handlers share (the calibration host uses them too).
  void idle_routine();
  /// Idles the node when a test is running (lastMode other than 0).
  void idle_if_testing();
  /// Turns the monitor off for a handler's work, remembering in adcWasON
  /// whether it was on; resume_monitor() turns it back on only then.
  void suspend_monitor();
  void resume_monitor();
  /// Puts the test selector back on "Idle" and the node in mode 0, when a
  /// test is selected.
  void select_idle();
  /// The monitor switch's picture for the monitor on or off; a word in its
  /// place when the picture cannot be read.
  void show_monitor_switch(bool on);
  /// Shows `text` in the status bar's second field at once.
  void show_status(const wxString& text);
  /// A busy text for long work: shown at once, then pending events get one
  /// yield before the work blocks the GUI thread.
  void show_busy(const wxString& text);
  /// A message dialog, with its text in the log as one line (its lines
  /// joined by blanks).
  void refuse(const std::string& text);

  // Window state, shared by the handlers.
  double gearRatio;
  int encoderResolution;
  bool adcWasON;
  bool ADC_ON;
  int lastMode;
  bool firstRun;
  bool init;
  double lastPosRad;
  int y;
  std::unique_ptr<vantle::canopen::Network> network;
  std::shared_ptr<vantle::canopen::RemoteNode> node;

  /// The product's support page; empty when no setting gave one.
  std::string support_url;
  /// Opens a web page; replaceable so that tests need no browser.
  std::function<bool(const std::string&)> open_page;

  /// The operating system the handlers act for, as vantle::os_name() gives
  /// it; tests set another to reach another system's path.
  std::string os;
  /// The firmware's bootloader-entry code; nullopt when no setting gave one.
  std::optional<std::uint16_t> bootloader_code;
  /// The command that runs the flashing script.
  std::string script_interpreter;
  /// Starts an external program and waits for it, within a time limit;
  /// replaceable so that tests substitute stand-ins.
  std::function<vantle::ProgramOutcome(const std::vector<std::string>& argv,
                                       std::chrono::milliseconds limit)>
      run_program;

 private:
  void call(void (MyFrame::*handler)(wxCommandEvent&)) {
    wxCommandEvent none;
    (this->*handler)(none);
  }
  void scan_steps(int& found_lines);
  void show_mode(std::int64_t mode);

  /// The dial's picture as read from its file, kept for turning it.
  const wxImage& dial_image();

  /// The latest TPDO 4 speed at the output shaft, RPM.
  double speed_feedback();
  /// `rpm` as the speed label shows it.
  wxString speed_text(double rpm) const;
  /// Puts `speed` in the speed label (when it differs) and starts the count
  /// of frames to the next consideration afresh.
  void show_speed(const wxString& speed);
  /// While the monitor is on: once no TPDO 4 frame has come for ten SYNC
  /// periods, settle_speed() shows the latest speed.
  void start_quiet_watch();
  void settle_speed();
  /// Once the selected node's TPDO 3 has not come for the silence limit:
  /// logs it once, shows it in the status bar and blanks the labels.
  void report_silence();
  /// The first refresh after a reported silence: logs that data came again
  /// and shows "Ready"; false while the selected node is still silent.
  bool end_silence();
  /// The four labels as the monitor shows no value: "N/A" in black.
  void blank_labels();

  int ID;
  std::unique_ptr<wxImage> dial_image_;
  vantle::app::WindowHost window_host_{*this};
  // At most one display refresh of each kind waits on the GUI thread: a
  // receive thread posting one per frame would otherwise queue refreshes
  // without bound while a refresh waits on a silent node.
  std::atomic<bool> monitor_refresh_posted_{false};
  std::atomic<bool> position_refresh_posted_{false};
  // SYNC periods since the last TPDO 4 frame, and the clock timer counting
  // them while the monitor is on.
  std::atomic<int> quiet_periods_{0};
  std::unique_ptr<vantle::Timer> quiet_watch_;
  // SYNC periods since the selected node's last TPDO 3 frame, counted by
  // the same timer. Only that node's frames set it back: the handlers of a
  // node selected earlier stay registered, and its frames say nothing of
  // this one.
  std::atomic<int> silent_periods_{0};
  std::atomic<const vantle::canopen::PdoMap*> monitored_tpdo3_{nullptr};
  // A silence was reported and no frame has come since.
  bool silence_reported_ = false;
  // A frame came since the speed label was last considered.
  bool speed_unshown_ = false;
};

class MyApp : public wxApp {
 public:
  bool OnInit() override;
  /// A failure in a handler is reported on standard error; the window stays.
  bool OnExceptionInMainLoop() override;
  void OnUnhandledException() override;

  MyFrame* frame = nullptr;

  // The active-node registry.
  static std::vector<int> ActiveID;
  static std::shared_ptr<vantle::canopen::ScanList> Nodes;
  static void addVantles(int id);
  /// Throws std::invalid_argument when `id` is not registered.
  static void removeVantle(int id);
  static std::vector<int>& getVantles() { return ActiveID; }
  static void updateNodes(std::shared_ptr<vantle::canopen::ScanList> nodes) {
    Nodes = std::move(nodes);
  }
  static std::shared_ptr<vantle::canopen::ScanList> getNodes() { return Nodes; }

  /// Ends the process at once with `status`, after flushing the log.
  /// Replaceable so that tests can watch the end of the program.
  static std::function<void(int status)> exit_process;

  /// Set from the command line before OnInit.
  vantle::app::Options options;
};

/// Shows a modal message with no parent, the default caption and an OK button.
void show_message(const wxString& text);
