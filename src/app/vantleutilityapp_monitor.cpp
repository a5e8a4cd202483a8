// The live monitor: TPDO set-up, the SYNC producer and the readouts the
// TPDO frames refresh.
#include <wx/image.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <string>

#include "app/log.hpp"
#include "app/vantleutilityapp.hpp"
#include "app/window_steps.hpp"
#include "canopen/errors.hpp"
#include "operations/monitor.hpp"
#include "util/real_text.hpp"

using vantle::app::log_line;
using namespace vantle::app;
namespace canopen = vantle::canopen;

namespace {
using vantle::operations::kMonitorSilenceLimit;
using vantle::operations::kMonitorSyncPeriod;
// TPDO 4 is sent only when its values change, so a motor that stops sends
// no frame to show the stop; after this many quiet SYNC periods the speed
// label shows the latest speed.
constexpr int kQuietPeriods = 10;
// TPDO 3 comes every tenth SYNC: this many periods without one mean the
// node, or the bus, is gone.
const int kSilentPeriods = static_cast<int>(std::lround(kMonitorSilenceLimit / kMonitorSyncPeriod));
}  // namespace

// ---- Live monitor --------------------------------------------------------------

void MyFrame::configure_Vantle() {
  monitored_tpdo3_ = &node->tpdo()[3];
  vantle::operations::set_up_monitor(*node, window_host_);
  // A node object is set up again at every selection: one registration per
  // PDO, so that each frame posts exactly one refresh.
  auto& t3 = node->tpdo()[3];
  auto& t4 = node->tpdo()[4];
  t3.clear_callbacks();
  t4.clear_callbacks();
  t3.add_callback([this](const canopen::PdoMap& pdo) { tpdo3_callback(pdo); });
  t4.add_callback([this](const canopen::PdoMap& pdo) { tpdo4_callback(pdo); });
}

// Receive thread. A frame that arrives while its refresh is still waiting
// posts nothing: that refresh reads the latest values anyway. The flag is
// cleared before the refresh runs, so a frame during it posts the next one.
void MyFrame::tpdo3_callback(const canopen::PdoMap& pdo) {
  if (&pdo == monitored_tpdo3_.load())
    silent_periods_ = 0;
  if (!monitor_refresh_posted_.exchange(true)) {
    CallAfter([this] {
      monitor_refresh_posted_ = false;
      if (end_silence())
        getMonitor();
    });
  }
}

void MyFrame::tpdo4_callback(const canopen::PdoMap&) {
  quiet_periods_ = 0;
  if (!position_refresh_posted_.exchange(true)) {
    CallAfter([this] {
      position_refresh_posted_ = false;
      getPosition();
    });
  }
}

void MyFrame::on_off_adc(wxCommandEvent&) {
  if (!ADC_ON) {
    log_line("Turning on ADC Monitor");
    if (!network)
      throw canopen::DeviceUnavailableError("CAN network is not connected");
    // Without a bus the SYNC producer cannot start: the monitor stays off
    // and the failure goes to standard error.
    network->sync().start(kMonitorSyncPeriod);
    ADC_ON = true;
    start_quiet_watch();
    show_monitor_switch(true);
  } else {
    log_line("Turning off ADC Monitor");
    if (network)
      network->sync().stop();
    quiet_watch_.reset();
    ADC_ON = false;
    show_monitor_switch(false);
    blank_labels();
    Dial->SetBitmap(load_bitmap(kDialImage));
    // A monitor that is off reports no silence; the status it left goes.
    if (silence_reported_) {
      silence_reported_ = false;
      show_status("Ready");
    }
  }
}

void MyFrame::blank_labels() {
  for (wxStaticText* label : {VBus, PTemp, MTemp, Vrpm})
    label->SetLabel("N/A");
  for (wxStaticText* label : {VBus, PTemp, MTemp, Vrpm})
    label->SetForegroundColour(kBlack);
}

void MyFrame::getMonitor() {
  try {
    if (!node)
      return;
    const auto reading = vantle::operations::decode_tpdo3(node->tpdo()[3]);
    const auto t = static_cast<std::int64_t>(reading.amplifier_temp_c);
    const wxString text = wxString::Format("%lldC", static_cast<long long>(t));
    if (text != PTemp->GetLabel()) {
      if (t >= 250) {
        if (PTemp->GetLabel() != "N/A") {
          log_line(PTemp->GetLabel().ToStdString());
          PTemp->SetForegroundColour(kBlack);
          PTemp->SetLabel("N/A");
        }
      } else {
        PTemp->SetLabel(text);
        PTemp->SetForegroundColour(t >= 90 ? kRed : t >= 50 ? kOrange : t < 0 ? kBlue : kBlack);
      }
    }
    if (vantle::operations::overheating(reading.amplifier_temp_c)) {
      lastMode = 0;
      vantle::operations::stop_overheated_test(*node, window_host_);
      button_6->SetBackgroundColour(kGoGreen);
      button_6->SetLabel("Go");
    }
    const double v = reading.bus_voltage_v;
    const wxString volts = wxString::FromUTF8(vantle::format_real(v) + "V");
    if (volts != VBus->GetLabel()) {
      VBus->SetLabel(volts);
      VBus->SetForegroundColour(v >= 55 ? kRed : v >= 50 ? kOrange : kBlack);
    }
    node->tpdo().value("Motor.Therm");  // received, not shown
  } catch (const std::exception&) {
    // A frame that cannot be shown is skipped; the next one tries again.
  }
}

const wxImage& MyFrame::dial_image() {
  // Read once: the dial turns on every position frame, up to 100 times a
  // second, and decoding the file each time was most of that work.
  // Looked up like every picture: the working directory, then the installed
  // data folder.
  if (!dial_image_)
    dial_image_ = std::make_unique<wxImage>(load_image(kDialImage));
  return *dial_image_;
}

void MyFrame::getPosition() {
  try {
    if (!node)
      throw canopen::Error("no node selected");
    const auto motion = vantle::operations::decode_tpdo4(node->tpdo()[4]);
    const double theta = motion.position_rad;
    if (std::abs(theta - lastPosRad) > 0.005)
      Dial->turn_to(dial_image(), theta);
    // The speed is decoded on every frame, since a node that cannot give it
    // has lost its connection; written out only when the label considers it.
    const double speed = motion.speed_rpm;
    if (++y == 10)
      show_speed(speed_text(speed));
    else
      speed_unshown_ = true;
    lastPosRad = theta;
  } catch (const std::exception&) {
    log_line("Lost connection with node " + std::to_string(getID()));
    log_line("Disconnecting...");
    on_off_adc();
    scan_vantles();
    on_off_adc();
  }
}

double MyFrame::speed_feedback() {
  return vantle::operations::decode_tpdo4(node->tpdo()[4]).speed_rpm;
}

wxString MyFrame::speed_text(double r) const {
  const double a = vantle::round_to_decimals(r / 10, 1);
  const double b = std::nearbyint(a * 10);
  return wxString::Format("%.0f", std::abs(b));
}

void MyFrame::show_speed(const wxString& speed) {
  if (speed != Vrpm->GetLabel()) {
    Vrpm->SetLabel(speed);
    Vrpm->SetForegroundColour(kBlack);
  }
  y = 0;
  speed_unshown_ = false;
}

void MyFrame::start_quiet_watch() {
  quiet_periods_ = 0;
  silent_periods_ = 0;
  // Counts SYNC periods on the process clock; a TPDO 4 frame sets the quiet
  // count back, a TPDO 3 frame of the selected node the silent one. Runs on
  // the clock's thread and only posts, once per count reaching its limit.
  quiet_watch_ = vantle::clock().start_timer(vantle::seconds(kMonitorSyncPeriod), [this] {
    if (++quiet_periods_ == kQuietPeriods)
      CallAfter([this] { settle_speed(); });
    // Stops at the limit: a silence of days must not wrap round.
    if (silent_periods_ < kSilentPeriods && ++silent_periods_ == kSilentPeriods)
      CallAfter([this] { report_silence(); });
  });
}

void MyFrame::report_silence() {
  // Posted before the monitor went off, or before a frame came after all:
  // nothing to report.
  if (!ADC_ON || silence_reported_ || silent_periods_ < kSilentPeriods)
    return;
  silence_reported_ = true;
  const std::string no_data = vantle::operations::no_data_text(getID());
  log_line(no_data);
  // Nothing answers a SYNC that never went out: the connection's own text
  // says why, and the status shows that cause.
  std::optional<std::string> cause;
  if (network)
    cause = network->sync().last_error();
  if (cause)
    log_line(*cause);
  show_status(wxString::FromUTF8(cause ? *cause : no_data));
  // The dial keeps the last angle shown: the upright dial would read as a
  // position the node never reported.
  blank_labels();
}

bool MyFrame::end_silence() {
  if (!silence_reported_)
    return true;
  // Frames of another node's PDOs bring the refresh, but the selected node
  // is still silent: its labels stay blank rather than show old values.
  if (silent_periods_ >= kSilentPeriods)
    return false;
  silence_reported_ = false;
  log_line(vantle::operations::data_again_text(getID()));
  show_status("Ready");
  // A standing motor sends no TPDO 4 to fill the speed label again.
  if (node) {
    try {
      show_speed(speed_text(speed_feedback()));
    } catch (const std::exception&) {
      // No speed yet: the next position frame shows it.
    }
  }
  return true;
}

void MyFrame::settle_speed() {
  // Only a label that missed the last frames' speed is considered, and
  // never once the monitor is off and the label blanked.
  if (!ADC_ON || !speed_unshown_ || !node)
    return;
  try {
    show_speed(speed_text(speed_feedback()));
  } catch (const std::exception&) {
    // No value to show: the next frame's refresh deals with the node.
  }
}
