// The window's configuration upload through vantle-sim, as a user with the
// simulator in another process meets it: the window hands the bus to the
// runner and back, then stores; another client, on a connection of its own
// once the window's is closed, reads the uploaded values back.
#include <cstdlib>
#include <fstream>

#include "expect_file_dialog.hpp"
#include "support/child_process.hpp"
#include "support/port_bus.hpp"
#include "support/raw_socketcand_client.hpp"
#include "window_fixture.hpp"

namespace vantle::test {
namespace {

class UploadThroughSim : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // Another process answers over TCP: waits run on the real clock.
    set_clock(nullptr);
    sim_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{VANTLE_SIM_PATH, "--port", "0", "--nodes", "3"});
    port_ = announced_port(*sim_);
    use_bus("socketcand://127.0.0.1:" + std::to_string(port_));
  }

  /// An expedited SDO upload of index:subindex from node 3, spoken by hand:
  /// nothing of the program's own client or CANopen stack is involved.
  std::uint32_t independent_read(int index, int subindex) {
    RawSocketcandClient raw(port_);
    EXPECT_TRUE(raw.join(bus_of_port("can0"), true));
    const auto value = independent_sdo_read(raw, 3, index, subindex);
    EXPECT_TRUE(value) << "no answer from node 3";
    return value.value_or(0);
  }

  std::unique_ptr<ChildProcess> sim_;
  std::uint16_t port_ = 0;
};

TEST_F(UploadThroughSim, AnIndependentReadBackGivesTheUploadedValues) {
  start();
  ASSERT_EQ(frame_->getID(), 3);
  const std::string path = ::testing::TempDir() + "through-sim.csv";
  std::ofstream(path) << "speed,,0x6081,0,UNSIGNED32,4321\n"
                         "offset,,0x607C,0,INTEGER32,-77\n";
  std::vector<std::string> log;
  wxTEST_DIALOG(log = logged([&] { send_command(frame_->button_10, wxEVT_BUTTON); }),
                ExpectFileDialog(kScriptDialog, path));
  ASSERT_TRUE(
      in_order(log, {"Writing OD entries", "Success!", "Saving OD entries", "Rebooting vantle"}));
  EXPECT_EQ(frame_->frame_statusbar->GetStatusText(1), "Ready");
  // The window lets go of the bus first: what is read is the nodes' own.
  frame_->network.reset();
  EXPECT_EQ(independent_read(0x6081, 0), 4321u);
  EXPECT_EQ(static_cast<std::int32_t>(independent_read(0x607C, 0)), -77);
}

}  // namespace
}  // namespace vantle::test
