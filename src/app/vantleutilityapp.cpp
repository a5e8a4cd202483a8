#include "app/vantleutilityapp.hpp"

#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <numbers>

#include "app/log.hpp"
#include "app/readouts.hpp"
#include "canopen/errors.hpp"
#include "drive/test_mode.hpp"
#include "link/bus_choice.hpp"
#include "util/clock.hpp"
#include "util/decimal.hpp"
#include "util/os_name.hpp"
#include "util/real_text.hpp"

using vantle::app::log_line;
namespace canopen = vantle::canopen;

namespace {

const wxColour kGoGreen(66, 255, 0);
const wxColour kBlack(0, 0, 0);
const wxColour kRed(245, 16, 0);
const wxColour kOrange(255, 132, 0);
const wxColour kBlue(115, 155, 208);

constexpr const char* kDialImage = "images/dialnobgcroppedscaled.png";
constexpr const char* kMonitorOnImage = "images/negative-.png";
constexpr const char* kMonitorOffImage = "images/plus+.png";

constexpr double kSyncPeriod = 0.01;

void wait(double s) {
  vantle::clock().sleep_for(vantle::seconds(s));
}

wxBitmap load_bitmap(const char* path) {
  wxLogNull quiet;  // a missing image leaves the control blank, with no popup
  return wxBitmap(path, wxBITMAP_TYPE_ANY);
}

std::int64_t read_int(canopen::RemoteNode& node, const char* name) {
  return canopen::to_int64(node.read(name));
}

}  // namespace

void show_message(const wxString& text) {
  wxMessageDialog dialog(nullptr, text, wxMessageBoxCaptionStr, wxOK);
  dialog.ShowModal();
}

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

  frame = new MyFrame(nullptr, wxID_ANY, wxEmptyString);
  frame->support_url = support_url;
  SetTopWindow(frame);
  frame->Show();

  frame->can_port();
  // With no bus there is nobody to reset or scan: the window stays up for
  // the user to choose another port or scan again; the connection has said
  // why in its dialog.
  if (!frame->network || !frame->network->connected()) {
    log_line("No Vantles active");
    return true;
  }
  log_line("Booting...");
  frame->network->reset_node(0);
  wait(0.5);
  frame->scan_vantles();
  if (Nodes->empty()) {
    log_line("No Vantles active");
  } else {
    addVantles(frame->getID());
  }
  return true;
}

bool MyApp::OnExceptionInMainLoop() {
  try {
    throw;
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
  } catch (...) {
    std::cerr << "unknown failure" << std::endl;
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

  gearRatio = vantle::app::kGearRatio;
  encoderResolution = vantle::app::kEncoderResolution;
  adcWasON = false;
  ADC_ON = false;
  lastMode = 0;
  firstRun = true;
  init = true;
  ID = 0;
  lastPosRad = 0;
  y = 0;
  open_page = [](const std::string& url) {
    wxLogNull quiet;  // the outcome is not examined: no toolkit popup either
    return wxLaunchDefaultBrowser(wxString::FromUTF8(url));
  };
  // The monitor starts off, and off means black labels.
  for (wxStaticText* label : {VBus, PTemp, MTemp, Vrpm})
    label->SetForegroundColour(kBlack);

  {
    wxLogNull quiet;
    wxIcon icon;
    icon.CopyFromBitmap(wxBitmap("images/CorvaneIcon.png", wxBITMAP_TYPE_ANY));
    if (icon.IsOk())
      SetIcon(icon);
  }
  SetTitle("Vantle Utility App - v1.1.3");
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
  // Frames still on the bus must not reach a window that is gone.
  if (network)
    network->sync().stop();
  network.reset();
  node.reset();
}

// ---- Connection ----------------------------------------------------------------

void MyFrame::can_port(wxCommandEvent&) {
  if (ADC_ON)
    on_off_adc();
  try {
    if (network)
      network->disconnect();
  } catch (const std::exception&) {
    // Nothing to disconnect, or a bus that is already gone.
  }
  log_line("Establishing a new network...");
  network = vantle::link::make_network();
  const std::string port = choice_port->GetStringSelection().ToStdString();
  try {
    if (auto channel = vantle::app::channel_for_port(vantle::os_name(), port)) {
      network->connect(*channel, canopen::kDefaultBitrate);
    }
    network->scanner().reset();
    network->scanner().search();
  } catch (const std::exception& e) {
    log_line(e.what());
    log_line("No CAN driver found!");
    show_message("No CAN bus found! \nCheck connection and try again");
    wxArrayString none;
    none.Add(wxEmptyString);
    choice_id->Set(none);
    text_id->ChangeValue(wxEmptyString);
    return;
  }
  wait(0.05);
}

// ---- Scan, selection, ID change ------------------------------------------------

void MyFrame::idle_routine() {
  lastMode = 0;
  node->write("SetModeOfOperation", std::int64_t{0});
  button_6->SetBackgroundColour(kGoGreen);
  button_6->SetLabel("Go");
  log_line("Idling...");
}

void MyFrame::scan_vantles(wxCommandEvent&) {
  if (lastMode != 0) {
    lastMode = 0;  // not retried when the write fails
    if (!node)
      throw canopen::Error("no node selected");
    idle_routine();
  }
  int found_lines = 0;
  try {
    scan_steps(found_lines);
  } catch (const std::exception& e) {
    if (found_lines > 0)
      return;  // nodes were found: end quietly
    log_line("No CAN driver found!");
    show_message("No CAN bus found! \nCheck connection and try again");
  }
}

void MyFrame::scan_steps(int& found_lines) {
  network->scanner().reset();
  network->scanner().search();
  wait(0.5);
  const auto list = network->scanner().nodes();
  const auto ids = list->ids();
  for (int id : ids) {
    log_line("Found node " + std::to_string(id) + "!");
    ++found_lines;
  }
  MyApp::updateNodes(list);
  wxArrayString entries;
  for (int id : ids)
    entries.Add(wxString::Format("%d", id));
  choice_id->Set(entries);
  if (init) {
    log_line("Initializing CAN bus...");
    if (!ids.empty()) {
      init = false;
      log_line("Success!");
    }
  }
  if (!ids.empty()) {
    if (ID == 0) {
      choice_id->SetSelection(0);
    } else {
      const auto pos = list->position(ID);
      if (!pos)
        throw canopen::Error("selected node " + std::to_string(ID) + " not found");
      choice_id->SetSelection(static_cast<int>(*pos));
    }
    select_id();
  } else {
    log_line("No Vantles Found");
    show_message(
        "No Vantles Found! \nDebug:\nPower Connection\nCAN Connection\n\nVerify Connection and "
        "Retry");
  }
}

void MyFrame::select_id(wxCommandEvent&) {
  if (firstRun) {
    const auto ids = MyApp::getNodes()->ids();
    if (ids.empty())
      throw canopen::Error("no node found to select");
    setID(*std::min_element(ids.begin(), ids.end()));
    firstRun = false;
  } else {
    const auto chosen = vantle::parse_decimal(choice_id->GetStringSelection().ToStdString());
    if (!chosen) {
      throw canopen::Error("no node chosen in the node selector");
    }
    auto& active = MyApp::getVantles();
    if (std::find(active.begin(), active.end(), ID) != active.end())
      MyApp::removeVantle(ID);
    setID(static_cast<int>(*chosen));
    MyApp::addVantles(ID);
  }
  log_line("Selected node = " + std::to_string(ID));
  if (!network->has_node(ID)) {
    log_line("Adding new node: " + std::to_string(ID));
    node = network->add_node(ID, vantle::app::kEdsFile);
  } else {
    node = network->node(ID);
  }
  text_id->ChangeValue(wxString::Format("%d", ID));
  const auto version = static_cast<std::uint32_t>(read_int(*node, "MfgSoftwareVersion"));
  text_version->ChangeValue(vantle::app::get_version(version));
  show_mode(read_int(*node, "SetModeOfOperation"));
  configure_Vantle();
}

void MyFrame::show_mode(std::int64_t mode) {
  const auto selection = vantle::drive::selector_for_drive_mode(mode);
  if (!selection)
    return;  // a mode no test uses leaves the selector alone
  const auto& entry = vantle::drive::kTestModes[static_cast<std::size_t>(*selection)];
  if (entry.logs_read_back)
    log_line("updating mode...");
  std::string value = "0";
  if (entry.command == vantle::drive::Command::torque) {
    const auto torque = static_cast<double>(read_int(*node, "TargetTorque"));
    const auto rated = static_cast<double>(read_int(*node, "RatedTorque"));
    value = vantle::format_rounded(vantle::app::output_torque_mnm(torque, rated, gearRatio));
  } else if (entry.command == vantle::drive::Command::speed) {
    const auto velocity = static_cast<double>(read_int(*node, "TargetVelocity"));
    value = vantle::format_rounded(vantle::app::output_speed_rpm(velocity, gearRatio));
  }
  choice_test->SetSelection(*selection);
  text_testvalue->ChangeValue(value);
}

void MyFrame::set_id(wxCommandEvent&) {
  if (ADC_ON) {
    on_off_adc();
    adcWasON = true;
  } else {
    adcWasON = false;
  }
  if (lastMode != 0) {
    lastMode = 0;
    if (!node)
      throw canopen::Error("no node selected");
    idle_routine();
  }
  const auto entered = vantle::parse_decimal(text_id->GetValue().ToStdString());
  const auto nodes = MyApp::getNodes();
  // The range comes first: a number beyond int must not wrap onto an ID in
  // use. An entry that is no whole number is refused like one out of range.
  if (!entered || *entered > 127 || *entered < 1) {
    text_id->ChangeValue(wxString::Format("%d", ID));
    show_message("Invalid CAN ID!");
    return;
  }
  if (nodes->contains(static_cast<int>(*entered))) {
    show_message("ID already in use!");
    return;
  }
  const int new_id = static_cast<int>(*entered);
  auto& active = MyApp::getVantles();
  if (std::find(active.begin(), active.end(), ID) != active.end())
    MyApp::removeVantle(ID);
  nodes->remove(ID);
  const int old_id = ID;
  setID(new_id);
  MyApp::addVantles(new_id);
  nodes->append(new_id);
  log_line("Setting new node...");
  if (!node)
    throw canopen::Error("no node object for node " + std::to_string(old_id));
  node->write("NetCfg", static_cast<std::int64_t>(new_id));
  wait(0.05);
  scan_vantles();
  if (adcWasON)
    on_off_adc();
}

// ---- Live monitor --------------------------------------------------------------

void MyFrame::configure_Vantle() {
  log_line("Reading PDOs...");
  try {
    node->tpdo().read();
    node->rpdo().read();
  } catch (const canopen::Error&) {
    // The set-up below overwrites whatever the node held.
  }
  log_line("Clearing PDOs...");
  for (int n = 1; n <= 4; ++n) {
    node->tpdo()[n].clear();
    node->rpdo()[n].clear();
  }
  log_line("Configuring TPDO3 and TPDO4 for ADC Monitor...");
  auto& t3 = node->tpdo()[3];
  t3.add_variable("Amplifier.BusVoltage");
  t3.add_variable("Amplifier.Temperature");
  t3.add_variable("Motor.Therm");
  auto& t4 = node->tpdo()[4];
  t4.add_variable("PositionFeedback");
  t4.add_variable("VelocityFeedback");
  t3.trans_type = 10;
  t3.enabled = true;
  t4.trans_type = 0;
  t4.enabled = true;
  log_line("Writing TPDO's...");
  try {
    node->tpdo().save();
    node->rpdo().save();
  } catch (const canopen::Error&) {
    log_line("Failed to set up TPDO's. Disabling monitor...");
  }
  // A node object is set up again at every selection: one registration per
  // PDO, so that each frame posts exactly one refresh.
  t3.clear_callbacks();
  t4.clear_callbacks();
  t3.add_callback([this](const canopen::PdoMap& pdo) { tpdo3_callback(pdo); });
  t4.add_callback([this](const canopen::PdoMap& pdo) { tpdo4_callback(pdo); });
  node->write("HeartbeatPeriod", std::int64_t{0});
}

// Receive thread. A frame that arrives while its refresh is still waiting
// posts nothing: that refresh reads the latest values anyway. The flag is
// cleared before the refresh runs, so a frame during it posts the next one.
void MyFrame::tpdo3_callback(const canopen::PdoMap&) {
  if (!monitor_refresh_posted_.exchange(true)) {
    CallAfter([this] {
      monitor_refresh_posted_ = false;
      getMonitor();
    });
  }
}

void MyFrame::tpdo4_callback(const canopen::PdoMap&) {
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
    network->sync().start(kSyncPeriod);
    ADC_ON = true;
    Plus->SetBitmapLabel(load_bitmap(kMonitorOnImage));
  } else {
    log_line("Turning off ADC Monitor");
    if (network)
      network->sync().stop();
    ADC_ON = false;
    Plus->SetBitmapLabel(load_bitmap(kMonitorOffImage));
    for (wxStaticText* label : {VBus, PTemp, MTemp, Vrpm})
      label->SetLabel("N/A");
    for (wxStaticText* label : {VBus, PTemp, MTemp, Vrpm})
      label->SetForegroundColour(kBlack);
    Dial->SetBitmap(load_bitmap(kDialImage));
  }
}

void MyFrame::getMonitor() {
  try {
    if (!node)
      return;
    const auto t = canopen::to_int64(node->tpdo().value("Amplifier.Temperature"));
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
    if (t > 100) {
      lastMode = 0;
      node->write("SetModeOfOperation", std::int64_t{0});
      button_6->SetBackgroundColour(kGoGreen);
      button_6->SetLabel("Go");
      log_line("Vantle Overheating - Stopping test...");
    }
    const double v = canopen::to_double(node->tpdo().value("Amplifier.BusVoltage")) / 10;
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

void MyFrame::getPosition() {
  try {
    if (!node)
      throw canopen::Error("no node selected");
    const double p = canopen::to_double(node->tpdo().value("PositionFeedback"));
    const double theta = p * 2.0 * std::numbers::pi / encoderResolution / gearRatio;
    if (std::abs(theta - lastPosRad) > 0.005) {
      wxLogNull quiet;
      wxImage image(kDialImage, wxBITMAP_TYPE_ANY);
      if (image.IsOk()) {
        const wxPoint centre(image.GetWidth() / 2, image.GetHeight() / 2);
        const wxImage turned = image.Rotate(theta, centre, true);
        // The rotation grows the image; its middle, at the dial's own size,
        // keeps the dial in place.
        const wxRect middle((turned.GetWidth() - image.GetWidth()) / 2,
                            (turned.GetHeight() - image.GetHeight()) / 2, image.GetWidth(),
                            image.GetHeight());
        Dial->SetBitmap(wxBitmap(turned.GetSubImage(middle)));
      }
    }
    const double s = canopen::to_double(node->tpdo().value("VelocityFeedback"));
    const double r = s * 60 / 4096 / gearRatio;
    const double a = vantle::round_to_decimals(r / 10, 1);
    const double b = std::nearbyint(a * 10);
    const wxString speed = wxString::Format("%.0f", std::abs(b));
    if (++y == 10) {
      if (speed != Vrpm->GetLabel()) {
        Vrpm->SetLabel(speed);
        Vrpm->SetForegroundColour(kBlack);
      }
      y = 0;
    }
    lastPosRad = theta;
  } catch (const std::exception&) {
    log_line("Lost connection with node " + std::to_string(getID()));
    log_line("Disconnecting...");
    on_off_adc();
    scan_vantles();
    on_off_adc();
  }
}

// ---- Support page and shutdown -------------------------------------------------

void MyFrame::logo_click(wxCommandEvent&) {
  if (ADC_ON) {
    on_off_adc();
    adcWasON = true;
  } else {
    adcWasON = false;
  }
  if (support_url.empty()) {
    log_line("No support page address set: start with --support-url URL or set " +
             std::string("VANTLE_SUPPORT_URL"));
  } else {
    open_page(support_url);
  }
  log_line("Opening support site...");
  if (!ADC_ON && adcWasON)
    on_off_adc();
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
