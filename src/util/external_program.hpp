// Starting an external program (a flashing tool) and waiting for it, with a
// time limit. The program gets an argument vector: no shell ever reads the
// arguments, so a path with blanks or quotes stays one argument.
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantle {

/// A program that could not be started: not found, not executable, or the
/// system refused a new process. The text names the program and the reason.
class ProgramStartError : public std::runtime_error {
 public:
  ProgramStartError(std::string program, std::string reason)
      : std::runtime_error("cannot start " + program + ": " + reason),
        program_(std::move(program)),
        reason_(std::move(reason)) {}
  const std::string& program() const { return program_; }
  /// Why it could not start, as the system says it.
  const std::string& reason() const { return reason_; }

 private:
  std::string program_;
  std::string reason_;
};

struct ProgramOutcome {
  /// The exit status; nullopt when the program was ended by a signal or by
  /// the time limit.
  std::optional<int> exit_status;
  /// The program outlived its time limit and was ended.
  bool timed_out = false;
  /// The signal that ended the program, when one did and the time limit had
  /// not been reached.
  std::optional<int> signal;
  /// The program was stopped because a second stop signal came to us
  /// (vantle::stop_signals_received()).
  bool stopped = false;
  bool operator==(const ProgramOutcome&) const = default;
};

/// Whether `program` can be started: a path that names an executable file,
/// or a name found executable on the program search path (PATH). On Windows
/// the search is Windows' own for programs, our program's folder first, and
/// ".exe" is tried when the name has no extension.
bool program_found(const std::string& program);

/// How long a program gets to end by itself after it was asked to stop
/// before it is killed.
inline constexpr std::chrono::seconds kProgramStopGrace{2};

/// Where a program's standard output goes.
enum class ProgramOutput {
  inherit,    ///< ours
  to_stderr,  ///< our standard error, when our standard output carries a document
};

/// Starts argv[0] (searched on the program search path when it holds no
/// slash) with the arguments argv[1..], inheriting standard error, and waits
/// until it ends or `limit` has passed in real time. The program runs in a
/// process group of its own, so that a script and the programs it starts
/// end together: at the limit, or once a second stop signal has come to us,
/// the whole group is asked to stop (SIGTERM), and what is left of it is
/// killed after kProgramStopGrace. Throws ProgramStartError when it cannot
/// start and std::invalid_argument for an empty argv.
///
/// On Windows the program is found as program_found() finds it and gets a
/// command line its C runtime splits back into argv; it runs in a job
/// object, which is ended as a whole, at once, at the limit or the second
/// stop signal (Windows has no request to stop that a program without a
/// window must see).
ProgramOutcome run_program(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                           ProgramOutput output = ProgramOutput::inherit);

}  // namespace vantle
