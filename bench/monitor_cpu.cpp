// CPU time the GUI thread spends on the live monitor at its full rate: the
// real window on the simulated bus (real clock, wire time on), SYNC every
// 10 ms, first with the drive standing still, then with a velocity test of
// 100 RPM turning the dial on every TPDO 4 frame. Each phase also gives the
// thread's share in the kernel and how often it was woken.
//
//   xvfb-run -a build/release/bench/monitor_cpu [seconds per phase]
//
// Run from the source root (the window reads vantle4.eds and images/).
#include <sys/resource.h>
#include <time.h>
#include <wx/timer.h>
#include <wx/wx.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/vantleutilityapp.hpp"
#include "link/bus_choice.hpp"

namespace {

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double seconds_of(const timeval& v) {
  return static_cast<double>(v.tv_sec) + static_cast<double>(v.tv_usec) * 1e-6;
}

double process_cpu_seconds() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return seconds_of(r.ru_utime) + seconds_of(r.ru_stime);
}

/// The calling thread's resource use: its time in the kernel (ru_stime) and
/// how often it went to sleep and was woken again (ru_nvcsw).
rusage thread_usage() {
  rusage r{};
  getrusage(RUSAGE_THREAD, &r);
  return r;
}

double wall_seconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

/// Runs the toolkit's main loop for `seconds` of real time.
void run_loop(double seconds) {
  wxTimer stop;
  stop.Bind(wxEVT_TIMER, [](wxTimerEvent&) { wxTheApp->ExitMainLoop(); });
  stop.StartOnce(static_cast<int>(seconds * 1000));
  wxTheApp->OnRun();
}

std::atomic<long> g_tpdo4_frames{0};
long g_dial_paints = 0;  // GUI thread only

void phase(const char* name, double seconds) {
  const long frames0 = g_tpdo4_frames, paints0 = g_dial_paints;
  const double wall0 = wall_seconds(), gui0 = thread_cpu_seconds(), proc0 = process_cpu_seconds();
  const rusage usage0 = thread_usage();
  run_loop(seconds);
  const double wall = wall_seconds() - wall0;
  const double gui = thread_cpu_seconds() - gui0;
  const double proc = process_cpu_seconds() - proc0;
  const rusage usage = thread_usage();
  const double system = seconds_of(usage.ru_stime) - seconds_of(usage0.ru_stime);
  const double wake_ups = static_cast<double>(usage.ru_nvcsw - usage0.ru_nvcsw);
  std::printf(
      "%-22s %6.1f s  TPDO4 %6.1f/s  dial painted %5.1f/s  GUI thread %6.2f ms/s (%5.2f%% of a "
      "core, %5.2f%% in the kernel, woken %4.0f/s)  whole process %5.2f%%\n",
      name, wall, static_cast<double>(g_tpdo4_frames - frames0) / wall,
      static_cast<double>(g_dial_paints - paints0) / wall, gui / wall * 1000, gui / wall * 100,
      system / wall * 100, wake_ups / wall, proc / wall * 100);
}

/// The machine's speed around a phase: the GUI thread's time for one turn of
/// the dial picture, the median of 200. On a shared virtual machine it
/// varies from run to run, as the phases' figures do.
void reference_turn(const wxImage& dial) {
  if (!dial.IsOk())
    return;
  std::vector<double> us;
  for (int i = 0; i < 200; ++i) {
    const double t0 = thread_cpu_seconds();
    const wxImage turned =
        dial.Rotate(0.01 * i, wxPoint(dial.GetWidth() / 2, dial.GetHeight() / 2), true);
    us.push_back((thread_cpu_seconds() - t0) * 1e6);
  }
  std::nth_element(us.begin(), us.begin() + 100, us.end());
  std::printf("reference: one turn of the dial picture takes %.0f us of the GUI thread\n", us[100]);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  vantle::link::set_bus_choice(vantle::link::parse_bus_choice("sim:3"));
  auto* app = new MyApp;
  wxApp::SetInstance(app);
  int wx_argc = 1;
  if (!wxEntryStart(wx_argc, argv)) {
    std::fprintf(stderr, "monitor_cpu: cannot initialise wxWidgets (no display?)\n");
    return 1;
  }
  // The log of the window goes to standard output; keep the figures apart.
  std::fflush(stdout);
  app->OnInit();
  MyFrame* frame = app->frame;
  if (!frame || !frame->node) {
    std::fprintf(stderr, "monitor_cpu: no simulated node selected\n");
    return 1;
  }
  // The toolkit paints at most once per display frame, however often the
  // dial's picture changes; the count shows how many pictures were shown.
  frame->Dial->Bind(wxEVT_PAINT, [](wxPaintEvent& e) {
    ++g_dial_paints;
    e.Skip();
  });
  frame->on_off_adc();
  frame->node->tpdo()[4].add_callback([](const auto&) { ++g_tpdo4_frames; });
  phase("monitor on, still", seconds);

  frame->choice_test->SetSelection(2);
  frame->select_test();
  frame->text_testvalue->ChangeValue("100");
  frame->run_test();
  run_loop(2.0);  // the drive settles at speed
  const wxImage dial("images/dialnobgcroppedscaled.png");
  reference_turn(dial);
  phase("monitor on, 100 RPM", seconds);
  reference_turn(dial);

  frame->on_off_adc();
  phase("monitor off", seconds);

  MyApp::exit_process = [](int) {};
  frame->Close(true);
  wxEntryCleanup();
  return 0;
}
