// The calibration and factory handler sets joined on one layout, the way the
// window controller joins them.
#include <gtest/gtest.h>
#include <wx/toplevel.h>

#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "app/calibrate_menu.hpp"
#include "app/factory_menu.hpp"
#include "app/menu_items.hpp"
#include "support/wx_test_support.hpp"

namespace {

using vantle::test::calibrate_menu_items;
using vantle::test::factory_menu_items;
using vantle::test::MenuItem;
using vantle::test::not_implemented_line;
using vantle::test::send_command;
using vantle::test::stdout_of;
using vantle::test::WindowPtr;

// Stands in for the window state the procedures need: these tests run no
// procedure, so any use of it is a failure.
class NoWindowState final : public vantle::calibration::ClockedHost {
  [[noreturn]] static void used() { throw std::logic_error("no window state in this test"); }

 public:
  vantle::canopen::Value read(std::string_view) override { used(); }
  void write(std::string_view, const vantle::canopen::Value&) override { used(); }
  void log(const std::string&) override { used(); }
  void show_busy(const std::string&) override { used(); }
  void show_status(const std::string&) override { used(); }
  vantle::calibration::Answer warn(const std::string&) override { used(); }
  void message(vantle::operations::Severity, const std::string&) override { used(); }
  void idle_first() override { used(); }
  void suspend_monitor() override { used(); }
  void resume_monitor() override { used(); }
  int selected_id() const override { used(); }
  std::vector<int> scan_list() const override { used(); }
  void select_position(std::size_t) override { used(); }
};

// Both sets over one shared layout; records close requests instead of closing.
class JoinedWindow : public calibrate, public factory, public virtual vantleutilityapp_frame {
 public:
  vantle::calibration::CalibrationHost& calibration_host() override { return host_; }
  NoWindowState host_;

  JoinedWindow() : vantleutilityapp_frame(nullptr, wxID_ANY, wxEmptyString) {
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
      ++close_requests;
      event.Veto();
    });
  }
  int close_requests = 0;
};

// Each set answers for its own items itself rather than leaving them to the
// layout's placeholders.
template <class Set, class Member>
constexpr bool declared_in = std::is_same_v<Member, void (Set::*)(wxCommandEvent&)>;
static_assert(declared_in<calibrate, decltype(&calibrate::calibrate_itiming)>);
static_assert(declared_in<calibrate, decltype(&calibrate::calibrate_islope)>);
static_assert(declared_in<calibrate, decltype(&calibrate::calibrate_encdir)>);
static_assert(declared_in<calibrate, decltype(&calibrate::tune_gains)>);
static_assert(declared_in<calibrate, decltype(&calibrate::save_calibration)>);
static_assert(declared_in<calibrate, decltype(&calibrate::exit_program)>);
static_assert(declared_in<factory, decltype(&factory::factory_flash)>);
static_assert(declared_in<factory, decltype(&factory::factory_initvantle)>);
static_assert(declared_in<factory, decltype(&factory::factory_testall)>);
static_assert(declared_in<factory, decltype(&factory::factory_testflash)>);
static_assert(declared_in<factory, decltype(&factory::factory_testram)>);
static_assert(declared_in<factory, decltype(&factory::factory_testee)>);
static_assert(declared_in<factory, decltype(&factory::factory_testamp)>);
static_assert(declared_in<factory, decltype(&factory::factory_testenc)>);

int item_id(vantleutilityapp_frame& frame, size_t menu, size_t position) {
  return frame.frame_menubar->GetMenu(menu)->FindItemByPosition(position)->GetId();
}

TEST(HandlerSetsTest, OneLayoutUnderBothSets) {
  WindowPtr<JoinedWindow> window(new JoinedWindow);
  vantleutilityapp_frame& via_calibrate = static_cast<calibrate&>(*window);
  vantleutilityapp_frame& via_factory = static_cast<factory&>(*window);
  EXPECT_EQ(&via_calibrate, &via_factory);
  EXPECT_EQ(wxTopLevelWindows.GetCount(), 1u);
  EXPECT_EQ(window->GetTitle(), wxT("Configure V3"));
}

TEST(HandlerSetsTest, ExitAsksTheWindowToCloseAndLogsNothing) {
  WindowPtr<JoinedWindow> window(new JoinedWindow);
  const size_t exit_position = calibrate_menu_items().size() - 1;
  ASSERT_EQ(calibrate_menu_items()[exit_position].handler, "exit_program");
  bool consumed = false;
  const std::string out = stdout_of([&] {
    consumed = send_command(window.get(), wxEVT_MENU, item_id(*window, 0, exit_position));
  });
  EXPECT_EQ(window->close_requests, 1);
  EXPECT_TRUE(consumed);
  EXPECT_EQ(out, "");
}

TEST(HandlerSetsTest, PlaceholderItemsLogTheirNameAndPassTheEventOn) {
  // The five disabled calibration items and the factory items: each logs
  // one line and skips the event. (The procedures and "Exit" do real work.)
  WindowPtr<JoinedWindow> window(new JoinedWindow);
  const std::vector<MenuItem>* menus[] = {&calibrate_menu_items(), &factory_menu_items()};
  for (size_t m = 0; m < 2; ++m) {
    for (size_t i = 0; i < menus[m]->size(); ++i) {
      const MenuItem& item = (*menus[m])[i];
      static const std::set<std::string> working = {
          "exit_program",      "calibrate_all",    "calibrate_all_vantles",
          "test_encoder",      "calibrate_ibias",  "calibrate_igainfactor",
          "calibrate_enczero", "calibrate_enclag", "set_user_dir"};
      if (item.label.empty() || working.count(item.handler)) {
        continue;
      }
      SCOPED_TRACE(item.label);
      bool consumed = true;
      const std::string out = stdout_of(
          [&] { consumed = send_command(window.get(), wxEVT_MENU, item_id(*window, m, i)); });
      EXPECT_EQ(out, not_implemented_line(item.handler));
      EXPECT_FALSE(consumed);
    }
  }
  EXPECT_EQ(window->close_requests, 0);
}

}  // namespace
