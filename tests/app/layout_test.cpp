// The main window's layout on its own: structure, initial state, images and
// the binding of every menu item and control to its handler.
#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/toplevel.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/menu_items.hpp"
#include "app/vantleutilityapp_gui.hpp"
#include "support/wx_test_support.hpp"

namespace {

using vantle::test::calibrate_menu_items;
using vantle::test::factory_menu_items;
using vantle::test::MenuItem;
using vantle::test::not_implemented_line;
using vantle::test::send_command;
using vantle::test::stdout_of;
using vantle::test::WindowPtr;

constexpr long kLayoutStyle = wxCAPTION | wxCLIP_CHILDREN | wxCLOSE_BOX | wxMAXIMIZE_BOX |
                              wxMINIMIZE_BOX | wxSYSTEM_MENU | wxTAB_TRAVERSAL;

WindowPtr<vantleutilityapp_frame> make_frame(long style = 0) {
  return WindowPtr<vantleutilityapp_frame>(new vantleutilityapp_frame(
      nullptr, wxID_ANY, wxT("caller title"), wxDefaultPosition, wxDefaultSize, style));
}

std::string text(const wxString& s) {
  return s.utf8_string();
}

class LayoutTest : public testing::Test {
 protected:
  void TearDown() override {
    // Every window a test made is gone, so no test leaks one into the next.
    EXPECT_TRUE(wxTopLevelWindows.empty());
  }
};

TEST_F(LayoutTest, FrameStyleTitleAndFont) {
  struct Case {
    long given;
    long expected;
  };
  const Case cases[] = {
      {0, kLayoutStyle},
      {wxFRAME_NO_TASKBAR | wxSTAY_ON_TOP, kLayoutStyle | wxFRAME_NO_TASKBAR | wxSTAY_ON_TOP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    auto frame = make_frame(c.given);
    EXPECT_EQ(frame->GetWindowStyleFlag(), c.expected);
    EXPECT_FALSE(frame->HasFlag(wxRESIZE_BORDER));
    // The caller's title is replaced.
    EXPECT_EQ(text(frame->GetTitle()), "Configure V3");
    const wxFont font = frame->GetFont();
    EXPECT_EQ(font.GetPointSize(), 11);
    EXPECT_EQ(font.GetWeight(), wxFONTWEIGHT_LIGHT);
    EXPECT_EQ(font.GetStyle(), wxFONTSTYLE_NORMAL);
    EXPECT_FALSE(font.GetUnderlined());
    EXPECT_EQ(text(font.GetFaceName()), "Burlingame Pro");
  }
}

void expect_menu(wxMenuBar* bar, size_t index, const std::string& title,
                 const std::vector<MenuItem>& expected) {
  SCOPED_TRACE(title);
  ASSERT_LT(index, bar->GetMenuCount());
  EXPECT_EQ(text(bar->GetMenuLabelText(index)), title);
  wxMenu* menu = bar->GetMenu(index);
  ASSERT_EQ(menu->GetMenuItemCount(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const wxMenuItem* item = menu->FindItemByPosition(i);
    if (expected[i].label.empty()) {
      EXPECT_TRUE(item->IsSeparator());
      continue;
    }
    EXPECT_EQ(item->GetKind(), wxITEM_NORMAL);
    EXPECT_EQ(text(item->GetItemLabelText()), expected[i].label);
    EXPECT_TRUE(item->GetHelp().empty());
    // The window controller, not the layout, disables items.
    EXPECT_TRUE(item->IsEnabled());
  }
}

TEST_F(LayoutTest, MenuBarHoldsCalibrateThenFactoryWithEveryItemInOrder) {
  auto frame = make_frame();
  ASSERT_EQ(frame->GetMenuBar(), frame->frame_menubar);
  ASSERT_EQ(frame->frame_menubar->GetMenuCount(), 2u);
  expect_menu(frame->frame_menubar, 0, "Calibrate", calibrate_menu_items());
  expect_menu(frame->frame_menubar, 1, "Factory", factory_menu_items());
}

TEST_F(LayoutTest, EveryMenuItemRunsItsPlaceholderAndPassesTheEventOn) {
  auto frame = make_frame();
  const std::vector<MenuItem>* menus[] = {&calibrate_menu_items(), &factory_menu_items()};
  for (size_t m = 0; m < 2; ++m) {
    const std::vector<MenuItem>& items = *menus[m];
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i].label.empty()) {
        continue;
      }
      SCOPED_TRACE(items[i].label);
      const int id = frame->frame_menubar->GetMenu(m)->FindItemByPosition(i)->GetId();
      bool consumed = true;
      const std::string out =
          stdout_of([&] { consumed = send_command(frame.get(), wxEVT_MENU, id); });
      EXPECT_EQ(out, not_implemented_line(items[i].handler));
      EXPECT_FALSE(consumed);
    }
  }
}

TEST_F(LayoutTest, EveryControlEventRunsItsPlaceholderAndPassesTheEventOn) {
  auto frame = make_frame();
  struct Case {
    wxWindow* control;
    wxEventType type;
    std::string handler;  // empty: the event has no handler
  };
  const Case cases[] = {
      {frame->bitmap_button_1, wxEVT_BUTTON, "logo_click"},
      {frame->choice_port, wxEVT_CHOICE, "can_port"},
      {frame->button_1, wxEVT_BUTTON, "scan_vantles"},
      {frame->choice_id, wxEVT_CHOICE, "select_id"},
      {frame->text_id, wxEVT_TEXT_ENTER, "set_id"},
      {frame->button_2, wxEVT_BUTTON, "set_id"},
      {frame->button_8, wxEVT_BUTTON, "browse_fw"},
      {frame->button_10, wxEVT_BUTTON, "file_to_v3"},
      {frame->choice_test, wxEVT_CHOICE, "select_test"},
      {frame->text_testvalue, wxEVT_TEXT_ENTER, "run_test"},
      {frame->button_6, wxEVT_BUTTON, "run_test"},
      {frame->Plus, wxEVT_BUTTON, "on_off_adc"},
      // Typing into the boxes does nothing; only Enter does.
      {frame->text_id, wxEVT_TEXT, ""},
      {frame->text_testvalue, wxEVT_TEXT, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(text(c.control->GetName()) + " -> " + c.handler);
    bool consumed = true;
    const std::string out = stdout_of([&] { consumed = send_command(c.control, c.type); });
    EXPECT_EQ(out, c.handler.empty() ? "" : not_implemented_line(c.handler));
    EXPECT_FALSE(consumed);
  }
}

std::vector<std::string> entries(const wxChoice* choice) {
  std::vector<std::string> out;
  for (unsigned i = 0; i < choice->GetCount(); ++i) {
    out.push_back(text(choice->GetString(i)));
  }
  return out;
}

TEST_F(LayoutTest, InitialContentsAndStates) {
  auto frame = make_frame();
  ASSERT_EQ(frame->GetStatusBar(), frame->frame_statusbar);
  wxStatusBar* status = frame->frame_statusbar;
  ASSERT_EQ(status->GetFieldsCount(), 2);
  EXPECT_EQ(status->GetStatusWidth(0), 100);
  EXPECT_EQ(status->GetStatusWidth(1), -1);
  EXPECT_EQ(text(status->GetStatusText(0)), "Status:");
  EXPECT_EQ(text(status->GetStatusText(1)), "Ready");

  using Entries = std::vector<std::string>;
  EXPECT_EQ(entries(frame->choice_port), (Entries{"can0", "can1", "can2", "can3"}));
  EXPECT_EQ(frame->choice_port->GetSelection(), 0);
  EXPECT_EQ(entries(frame->choice_id), (Entries{"None"}));
  EXPECT_EQ(frame->choice_id->GetSelection(), 0);
  EXPECT_EQ(entries(frame->choice_test),
            (Entries{"Idle", "Trq (mNm)", "Vel (RPM)", "Pos (deg)", "Homing"}));
  EXPECT_EQ(frame->choice_test->GetSelection(), 0);

  for (wxStaticText* readout : {frame->VBus, frame->PTemp, frame->MTemp, frame->Vrpm}) {
    EXPECT_EQ(text(readout->GetLabel()), "N/A");
  }
  EXPECT_EQ(text(frame->button_1->GetLabel()), "Scan Vantles");
  EXPECT_EQ(text(frame->button_2->GetLabel()), "Set");
  EXPECT_EQ(text(frame->button_8->GetLabel()), "Update...");
  EXPECT_EQ(text(frame->button_10->GetLabel()), "Browse...");
  EXPECT_EQ(text(frame->button_6->GetLabel()), "Go");

  for (wxTextCtrl* box : {frame->text_id, frame->text_version, frame->text_testvalue}) {
    EXPECT_TRUE(box->IsEmpty());
  }
  EXPECT_TRUE(frame->text_id->IsEditable());
  EXPECT_TRUE(frame->text_testvalue->IsEditable());
  EXPECT_FALSE(frame->text_version->IsEditable());
  EXPECT_FALSE(frame->text_version->IsEnabled());
  for (wxWindow* w : std::initializer_list<wxWindow*>{
           frame->bitmap_button_1, frame->choice_port, frame->button_1, frame->choice_id,
           frame->text_id, frame->button_2, frame->button_8, frame->button_10, frame->choice_test,
           frame->text_testvalue, frame->button_6, frame->Plus}) {
    EXPECT_TRUE(w->IsEnabled()) << text(w->GetName());
  }
  EXPECT_EQ(frame->bitmap_button_1->GetBackgroundColour(), wxColour(255, 255, 255));
}

// What a grid cell must hold. A cell is a member widget, a caption (found by
// its label), or a spacer (neither).
struct Cell {
  wxWindow* member;
  const char* caption;
  int flags;
  int border;
  wxSize min_size;
  wxSize max_size;
  wxFontWeight weight;  // wxFONTWEIGHT_INVALID: not checked (bitmaps)
  long style;           // bits the widget's style must include
};

TEST_F(LayoutTest, SizersHoldTheLogoAndThirtyGridCellsInOrder) {
  auto frame = make_frame();
  const wxSize none = wxDefaultSize;
  const wxSize field(100, 34);
  const wxFontWeight light = wxFONTWEIGHT_LIGHT;
  const wxFontWeight bold = wxFONTWEIGHT_BOLD;
  const wxFontWeight any = wxFONTWEIGHT_INVALID;
  const int centre_v = wxALIGN_CENTER_VERTICAL;
  const int right = wxALIGN_RIGHT;
  const int reserve = wxRESERVE_SPACE_EVEN_IF_HIDDEN;
  // clang-format off
  const Cell cells[30] = {
    {nullptr, "CAN Port:", centre_v | right, 0, none, none, bold, wxALIGN_RIGHT},
    {frame->choice_port, nullptr, centre_v | reserve, 0, field, field, light, 0},
    {frame->button_1, nullptr, wxALIGN_CENTER, 0, field, none, light, 0},
    {nullptr, "Bus Voltage:", centre_v | right, 0, none, none, light, 0},
    {frame->VBus, nullptr, centre_v, 0, wxSize(60, 17), none, light, 0},

    {nullptr, "Select ID:", centre_v | right, 0, none, none, bold, wxALIGN_RIGHT},
    {frame->choice_id, nullptr, centre_v | reserve, 0, field, none, light, 0},
    {nullptr, nullptr, 0, 0, none, none, any, 0},
    {nullptr, "Vantle Temp:", centre_v | right, 0, none, none, light, 0},
    {frame->PTemp, nullptr, centre_v, 0, none, none, light, 0},

    {nullptr, "New ID:", centre_v | right, 0, none, none, bold, wxALIGN_CENTER_HORIZONTAL},
    {frame->text_id, nullptr, 0, 0, field, none, light, wxTE_PROCESS_ENTER},
    {frame->button_2, nullptr, 0, 0, field, none, light, 0},
    {nullptr, "Motor Temp:", centre_v | right | wxLEFT, 5, none, none, light, 0},
    {frame->MTemp, nullptr, centre_v, 0, none, none, light, 0},

    {nullptr, "Version:", centre_v | right, 0, none, none, bold, wxALIGN_CENTER_HORIZONTAL},
    {frame->text_version, nullptr, 0, 0, field, none, light, wxTE_READONLY},
    {frame->button_8, nullptr, 0, 0, field, none, light, 0},
    {nullptr, "RPM:", centre_v | right, 0, none, none, light, 0},
    {frame->Vrpm, nullptr, centre_v, 0, none, none, light, 0},

    {nullptr, "Configure:", centre_v | right, 0, none, none, bold, wxALIGN_CENTER_HORIZONTAL},
    {frame->button_10, nullptr, 0, 0, field, none, light, 0},
    {nullptr, nullptr, 0, 0, none, none, any, 0},
    {nullptr, nullptr, 0, 0, none, none, any, 0},
    {nullptr, nullptr, 0, 0, none, none, any, 0},

    {frame->choice_test, nullptr, centre_v | right | wxLEFT | reserve, 5, wxSize(124, 34), none,
     light, 0},
    {frame->text_testvalue, nullptr, centre_v, 0, field, none, light,
     wxTE_CENTRE | wxTE_PROCESS_ENTER},
    {frame->button_6, nullptr, centre_v, 0, field, none, light, 0},
    {frame->Dial, nullptr, wxALIGN_CENTER, 0, wxSize(60, 60), none, any, 0},
    {frame->Plus, nullptr, 0, 0, wxSize(60, 60), none, any, wxBORDER_NONE},
  };
  // clang-format on

  auto* box = dynamic_cast<wxBoxSizer*>(frame->GetSizer());
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->GetOrientation(), wxVERTICAL);
  ASSERT_EQ(box->GetItemCount(), 2u);
  const wxSizerItem* logo = box->GetItem(size_t{0});
  EXPECT_EQ(logo->GetWindow(), frame->bitmap_button_1);
  EXPECT_EQ(logo->GetProportion(), 0);
  EXPECT_EQ(logo->GetFlag(), wxBOTTOM | wxFIXED_MINSIZE);
  EXPECT_EQ(logo->GetBorder(), 5);
  // wxFIXED_MINSIZE replaces the 600 x 100 minimum by the size the button has
  // when it is added, which with the logo's padding is at least as large: the
  // whole logo shows.
  const wxSize logo_size = frame->bitmap_button_1->GetSize();
  EXPECT_EQ(frame->bitmap_button_1->GetMinSize(), logo_size);
  EXPECT_GE(logo_size.x, 600);
  EXPECT_GE(logo_size.y, 100);
  EXPECT_EQ(frame->bitmap_button_1->GetMaxSize(), wxSize(600, 100));
  EXPECT_TRUE(frame->bitmap_button_1->HasFlag(wxBU_AUTODRAW | wxBU_EXACTFIT));

  const wxSizerItem* grid_item = box->GetItem(size_t{1});
  EXPECT_EQ(grid_item->GetProportion(), 1);
  EXPECT_EQ(grid_item->GetFlag(), wxALL | wxEXPAND);
  EXPECT_EQ(grid_item->GetBorder(), 5);
  auto* grid = dynamic_cast<wxFlexGridSizer*>(grid_item->GetSizer());
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->GetRows(), 6);
  EXPECT_EQ(grid->GetCols(), 5);
  EXPECT_EQ(grid->GetVGap(), 5);
  EXPECT_EQ(grid->GetHGap(), 5);
  for (size_t row = 0; row < 6; ++row) {
    EXPECT_FALSE(grid->IsRowGrowable(row));
  }
  for (size_t col = 0; col < 5; ++col) {
    EXPECT_FALSE(grid->IsColGrowable(col));
  }
  ASSERT_EQ(grid->GetItemCount(), 30u);

  for (size_t i = 0; i < 30; ++i) {
    const Cell& want = cells[i];
    SCOPED_TRACE("cell " + std::to_string(i / 5 + 1) + "," + std::to_string(i % 5 + 1));
    const wxSizerItem* item = grid->GetItem(i);
    EXPECT_EQ(item->GetProportion(), 0);
    EXPECT_EQ(item->GetFlag(), want.flags);
    EXPECT_EQ(item->GetBorder(), want.border);
    if (want.member == nullptr && want.caption == nullptr) {
      ASSERT_TRUE(item->IsSpacer());
      EXPECT_EQ(item->GetSpacer(), wxSize(0, 0));
      continue;
    }
    wxWindow* w = item->GetWindow();
    ASSERT_NE(w, nullptr);
    if (want.member != nullptr) {
      EXPECT_EQ(w, want.member);
    } else {
      ASSERT_NE(dynamic_cast<wxStaticText*>(w), nullptr);
      EXPECT_EQ(text(w->GetLabel()), want.caption);
    }
    EXPECT_EQ(w->GetMinSize(), want.min_size);
    EXPECT_EQ(w->GetMaxSize(), want.max_size);
    if (want.weight != wxFONTWEIGHT_INVALID) {
      EXPECT_EQ(w->GetFont().GetWeight(), want.weight);
      EXPECT_EQ(w->GetFont().GetPointSize(), 11);
    }
    if (want.style != 0) {
      EXPECT_TRUE(w->HasFlag(want.style)) << std::hex << w->GetWindowStyleFlag();
    }
  }
}

TEST_F(LayoutTest, ImagesLoadFromTheWorkingDirectory) {
  // CTest runs this from the source tree's root, where images/ lives.
  auto frame = make_frame();
  struct Case {
    const char* what;
    wxBitmap bitmap;
    wxSize size;
  };
  const Case cases[] = {
      {"logo", frame->bitmap_button_1->GetBitmapLabel(), wxSize(600, 100)},
      {"dial", frame->Dial->GetBitmap(), wxSize(60, 60)},
      {"monitor switch", frame->Plus->GetBitmapLabel(), wxSize(60, 60)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.bitmap.IsOk());
    EXPECT_EQ(c.bitmap.GetSize(), c.size);
    // Transparent corners, so the images sit on any background and the dial
    // can turn without showing a square.
    const wxImage image = c.bitmap.ConvertToImage();
    ASSERT_TRUE(image.HasAlpha());
    EXPECT_EQ(image.GetAlpha(0, 0), 0);
    EXPECT_EQ(image.GetAlpha(image.GetWidth() - 1, image.GetHeight() - 1), 0);
  }
}

// Records every log message that would reach the user.
class RecordingLog : public wxLog {
 public:
  std::vector<std::string> messages;

 protected:
  void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override {
    if (level <= wxLOG_Message) {
      messages.push_back(text(msg));
    }
  }
};

TEST_F(LayoutTest, MissingImagesLeaveEmptyBitmapsAndNoErrorPopup) {
  namespace fs = std::filesystem;
  const fs::path previous = fs::current_path();
  const fs::path empty_dir =
      fs::temp_directory_path() / ("vantle_layout_test_" + std::to_string(::getpid()));
  fs::create_directories(empty_dir);
  fs::current_path(empty_dir);
  RecordingLog log;
  wxLog* previous_log = wxLog::SetActiveTarget(&log);
  {
    auto frame = make_frame();
    EXPECT_FALSE(frame->bitmap_button_1->GetBitmapLabel().IsOk());
    EXPECT_FALSE(frame->Dial->GetBitmap().IsOk());
    EXPECT_FALSE(frame->Plus->GetBitmapLabel().IsOk());
    // The rest of the layout is unaffected.
    EXPECT_EQ(frame->bitmap_button_1->GetMaxSize(), wxSize(600, 100));
    EXPECT_EQ(frame->Dial->GetMinSize(), wxSize(60, 60));
    EXPECT_EQ(frame->Plus->GetMinSize(), wxSize(60, 60));
  }
  wxLog::SetActiveTarget(previous_log);
  fs::current_path(previous);
  fs::remove_all(empty_dir);
  EXPECT_TRUE(log.messages.empty()) << log.messages.front();
}

// A handler set that overrides a few handlers, as the window controller does.
class OverridingFrame : public vantleutilityapp_frame {
 public:
  OverridingFrame() : vantleutilityapp_frame(nullptr, wxID_ANY, wxEmptyString) {}
  void calibrate_all(wxCommandEvent&) override { calls.push_back("calibrate_all"); }
  void scan_vantles(wxCommandEvent&) override { calls.push_back("scan_vantles"); }
  void set_id(wxCommandEvent&) override { calls.push_back("set_id"); }
  std::vector<std::string> calls;
};

TEST_F(LayoutTest, OverridesInADerivedClassReplaceThePlaceholders) {
  WindowPtr<OverridingFrame> frame(new OverridingFrame);
  const int calibrate_all_id = frame->frame_menubar->GetMenu(0)->FindItemByPosition(0)->GetId();
  const std::string out = stdout_of([&] {
    EXPECT_TRUE(send_command(frame.get(), wxEVT_MENU, calibrate_all_id));
    EXPECT_TRUE(send_command(frame->button_1, wxEVT_BUTTON));
    EXPECT_TRUE(send_command(frame->text_id, wxEVT_TEXT_ENTER));
    EXPECT_TRUE(send_command(frame->button_2, wxEVT_BUTTON));
    // Not overridden: still the placeholder.
    EXPECT_FALSE(send_command(frame->button_6, wxEVT_BUTTON));
  });
  EXPECT_EQ(frame->calls,
            (std::vector<std::string>{"calibrate_all", "scan_vantles", "set_id", "set_id"}));
  EXPECT_EQ(out, not_implemented_line("run_test"));
}

}  // namespace
