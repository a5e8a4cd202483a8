// The signals that ask a program to stop (SIGINT, SIGTERM, SIGHUP), turned
// from a sudden end into an orderly one: the first signal is noted, and the
// work in progress ends at its next stop point (check_stop()), so that the
// program can leave every drive idle before it exits. A second signal ends
// the process at once with 128 + its number, unless a HardStopHold is alive
// (a flash in progress, which must not be cut short by the first signal and
// is stopped by the second); then only a third ends it at once.
//
// On Windows the console's events stand for the signals: Ctrl-C and
// Ctrl-Break for SIGINT; closing the console, logging off and shutting down
// for SIGTERM.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace vantle {

/// The work in progress was stopped by a signal.
class Interrupted : public std::runtime_error {
 public:
  explicit Interrupted(int signal);
  int signal() const { return signal_; }

 private:
  int signal_;
};

/// Installs the handlers (once per process; later calls only replace
/// `notice`). `notice` runs on a thread of its own after each stop signal,
/// with the signal and the count so far; it must only post or log.
void install_stop_signals(std::function<void(int signal, int count)> notice = {});

/// The first stop signal received, 0 while none has come.
int stop_signal();
/// How many stop signals have come.
int stop_signals_received();
/// Throws Interrupted once a stop signal has come, unless a HardStopHold is
/// alive: work under a hold is not stopped part-way.
void check_stop();

/// While one lives, stop points let the work go on, and the second signal
/// does not end the process: it is left to the work in progress (a running
/// flashing program is stopped), and only a third ends the process at once.
class HardStopHold {
 public:
  HardStopHold();
  ~HardStopHold();
  HardStopHold(const HardStopHold&) = delete;
  HardStopHold& operator=(const HardStopHold&) = delete;
};
/// Whether a HardStopHold is alive.
bool hard_stop_held();

/// "SIGINT", "SIGTERM", "SIGHUP", else "signal N".
std::string signal_name(int signal);

/// Tests: forgets the signals received, as if none had come.
void reset_stop_signals_for_test();

}  // namespace vantle
