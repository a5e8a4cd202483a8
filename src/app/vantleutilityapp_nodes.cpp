// The bus connection, the node scan, the node selection and the ID change.
#include <algorithm>

#include "app/log.hpp"
#include "app/vantleutilityapp.hpp"
#include "app/window_steps.hpp"
#include "canopen/errors.hpp"
#include "drive/motion.hpp"
#include "drive/test_modes.hpp"
#include "link/bus_choice.hpp"
#include "operations/scan.hpp"
#include "util/data_folder.hpp"
#include "util/decimal.hpp"
#include "util/real_text.hpp"

using vantle::app::log_line;
using namespace vantle::app;
namespace canopen = vantle::canopen;

// ---- Connection ----------------------------------------------------------------

void MyFrame::can_port(wxCommandEvent&) {
  // The monitor goes off while `network` is still the old connection, so that it is the old SYNC
  // producer that stops. After the replacement below, the same call would reach the new object
  // instead.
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
    // A port without a channel skips connect, but the scanner is still reset and searched on the
    // new network.
    if (auto channel = vantle::link::port_channel(os, port)) {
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
  // Gives replies to the search time to arrive before the handler returns.
  wait(0.05);
}

// ---- Scan, selection, ID change ------------------------------------------------

void MyFrame::scan_vantles(wxCommandEvent&) {
  idle_if_testing();
  // Passed by reference so that the count survives an exception. With three nodes listed and a
  // failure while selecting one, it is already 3 and the "No CAN bus found!" message is not shown.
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
  const auto list = vantle::operations::scan_nodes(*network, window_host_);
  const auto ids = list->ids();
  found_lines += static_cast<int>(ids.size());
  // Must come before select_id, which takes its first node from this shared list.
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
    // CANopen node IDs run from 1 to 127, so 0 can stand for no node selected yet. Otherwise the
    // earlier selection is looked up again, because Set has just replaced the entries.
    if (ID == 0) {
      choice_id->SetSelection(0);
    } else {
      const auto pos = list->position(ID);
      if (!pos)
        throw canopen::Error("selected node " + std::to_string(ID) + " not found");
      choice_id->SetSelection(static_cast<int>(*pos));
    }
    // SetSelection raises no choice event, so the handler is called directly.
    select_id();
  } else {
    log_line(vantle::operations::kNoVantlesFound);
    vantle::operations::scan_outcome(ids, window_host_);
  }
}

void MyFrame::select_id(wxCommandEvent&) {
  // The first selection ignores the selector and takes the lowest ID found; later ones read the
  // selector's text.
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
    // ID still names the previous node here, so its removal has to precede setID.
    if (std::find(active.begin(), active.end(), ID) != active.end())
      MyApp::removeVantle(ID);
    setID(static_cast<int>(*chosen));
    MyApp::addVantles(ID);
  }
  log_line("Selected node = " + std::to_string(ID));
  // A node seen before keeps its object, and the EDS file is read only when an ID is new to this
  // network.
  if (!network->has_node(ID)) {
    log_line("Adding new node: " + std::to_string(ID));
    try {
      node = network->add_node(ID, vantle::data_path(vantle::app::kEdsFile));
    } catch (const canopen::EdsError& e) {
      // The scan's handler ends in its own fixed line, or in none when nodes
      // were found; this is the line that says which file is missing where.
      log_line(e.what());
      throw;
    }
  } else {
    node = network->node(ID);
  }
  text_id->ChangeValue(wxString::Format("%d", ID));
  text_version->ChangeValue(vantle::operations::firmware_version(*node));
  show_mode(read_int(*node, "SetModeOfOperation"));
  configure_Vantle();
}

void MyFrame::show_mode(std::int64_t mode) {
  const auto selection = vantle::drive::selector_for_drive_mode(mode);
  if (!selection)
    return;  // a mode no test uses leaves the selector alone
  // One index serves both kTestModes and the selector's entries, so the two must keep the same
  // order.
  const auto& entry = vantle::drive::kTestModes[static_cast<std::size_t>(*selection)];
  if (entry.logs_read_back)
    log_line("updating mode...");
  std::string value = "0";
  if (entry.command == vantle::drive::Command::torque) {
    const auto torque = static_cast<double>(read_int(*node, "TargetTorque"));
    const auto rated = static_cast<double>(read_int(*node, "RatedTorque"));
    value = vantle::format_rounded(vantle::drive::output_torque_mnm(torque, rated, gearRatio));
  } else if (entry.command == vantle::drive::Command::speed) {
    const auto velocity = static_cast<double>(read_int(*node, "TargetVelocity"));
    value = vantle::format_rounded(vantle::drive::output_speed_rpm(velocity, gearRatio));
  }
  // The widgets change only after the reads above, so a read that throws leaves the selector and
  // value as they were.
  choice_test->SetSelection(*selection);
  text_testvalue->ChangeValue(value);
}

void MyFrame::set_id(wxCommandEvent&) {
  suspend_monitor();
  idle_if_testing();
  const auto entered = vantle::parse_decimal(text_id->GetValue().ToStdString());
  const auto nodes = MyApp::getNodes();
  if (const auto refusal = vantle::operations::node_id_refusal(entered, *nodes)) {
    if (*refusal == vantle::operations::kInvalidNodeId)
      text_id->ChangeValue(wxString::Format("%d", ID));
    show_message(*refusal);
    return;
  }
  // Relies on node_id_refusal having turned away an entry that did not parse; `entered` is not
  // checked again.
  const int new_id = static_cast<int>(*entered);
  auto& active = MyApp::getVantles();
  if (std::find(active.begin(), active.end(), ID) != active.end())
    MyApp::removeVantle(ID);
  nodes->remove(ID);
  const int old_id = ID;
  setID(new_id);
  MyApp::addVantles(new_id);
  nodes->append(new_id);
  if (!node)
    throw canopen::Error("no node object for node " + std::to_string(old_id));
  vantle::operations::write_node_id(*node, new_id, window_host_);
  // ID already holds the new number, so the scan looks for that one: after a change from 5 to 9 it
  // selects 9 and, if the network has no object for 9, select_id adds one.
  scan_vantles();
  resume_monitor();
}
