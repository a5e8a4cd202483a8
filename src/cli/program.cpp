#include "cli/program.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/commands.hpp"
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "cli/session.hpp"
#include "drive/test_modes.hpp"
#include "link/bus_choice.hpp"
#include "operations/firmware.hpp"
#include "operations/host.hpp"
#include "operations/safe_stop.hpp"
#include "runner/entry.hpp"
#include "runner/output.hpp"
#include "util/log_file.hpp"
#include "util/os_name.hpp"
#include "util/stop_signals.hpp"
#include "util/version.hpp"

namespace vantle::cli {
namespace {

/// After a question nobody answered, the node is left as the window would
/// never leave it, in the middle of a procedure: it is put in mode 0.
void idle_after_question(Session& session) {
  if (!session.node())
    return;
  try {
    session.log(std::string(drive::kTestModes[0].log_line));
    session.node()->write("SetModeOfOperation", std::int64_t{0});
  } catch (const std::exception& e) {
    session.log(e.what());
  }
}

/// The command's words as the log shows them.
std::string command_text(const Request& r) {
  return fmt::format("{}", fmt::join(r.words, " "));
}

/// The text of `error` when the outcome is not done and nothing set it.
std::string default_error(Outcome outcome, int signal) {
  switch (outcome) {
    case Outcome::declined:
      return "a warning was answered No";
    case Outcome::question:
      return "a warning's question needs --yes or --no";
    case Outcome::interrupted:
      return "stopped by " + signal_name(signal);
    default:
      return "the command failed";
  }
}

/// Standard output was closed when the program started (see main_with).
bool g_stdout_closed = false;

/// Flushes standard output; a write that failed at any time (a reader gone,
/// a full disk, a closed descriptor) costs one line on standard error and
/// turns a clean exit into 1.
int finish_output(int status) {
  write_stdout("");
  const int error = g_stdout_closed ? EBADF : stdout_error();
  if (error == 0)
    return status;
  std::cerr << "vantle-cli: cannot write standard output: " << std::strerror(error) << std::endl;
  copy_to_log_file(std::string("cannot write standard output: ") + std::strerror(error));
  return status == kExitDone ? kExitFailed : status;
}

/// Tells the user what the first stop signal does; runs on the signal
/// watcher's thread.
void notice_stop(Console& console, int signal, int count) {
  if (hard_stop_held()) {
    console.message(operations::flash_stop_notice(signal, count));
  } else {
    console.message(signal_name(signal) +
                    ": stopping; the drives are left idle first (a second signal ends at once)");
  }
}

/// A usage error with --json still gives a document.
int usage_document(const std::vector<std::string>& args, const Parsed& parsed) {
  Report report;
  std::string text = parsed.text;
  while (!text.empty() && text.back() == '\n')
    text.pop_back();
  const std::string first_line = text.substr(0, text.find('\n'));
  write_stdout(json_text(report.document(args, Outcome::usage, parsed.exit_status, first_line,
                                         std::nullopt, {})) +
               "\n");
  std::cerr << parsed.text << std::flush;
  return finish_output(parsed.exit_status);
}

}  // namespace

int run(const Request& r) {
  if (r.bus)
    link::set_bus_choice(r.bus);
  const Console::Lines lines = r.json  ? Console::Lines::kept
                               : r.csv ? Console::Lines::to_stderr
                                       : Console::Lines::to_stdout;
  Console console(lines, isatty(2) == 1);  // standard error
  operations::follow_energised_drives();
  install_stop_signals([&console](int signal, int count) { notice_stop(console, signal, count); });
  Report report;
  Session session(r, console, report);
  // The runner's report lines are log lines here, so that standard output
  // stays the command's (and the document's) alone.
  canopen_runner::set_line_sink(
      [&console](std::string_view line) { console.log(std::string(line)); });

  Outcome outcome = Outcome::done;
  operations::Outcome returned;
  int signal = 0;
  std::optional<std::string> error, question;
  try {
    if (r.command == Command::test)
      check_test_value(session, r);
    session.connect();
    // The commands that act on a node start from that node freshly reset,
    // and from no other: other programs may be at work on the other nodes.
    // scan and monitor only look: a reset would stop the test whose numbers
    // the monitor is there to record.
    if (r.command == Command::scan || r.command == Command::monitor) {
      session.scan();
    } else if (r.all_nodes) {
      session.reset_and_scan(session.scan());
    } else {
      session.reset_and_scan({*r.node});
    }
    returned = dispatch(session, r, console, report);
    if (r.command != Command::calibrate && session.selected_id() != 0)
      session.mark(session.selected_id(), returned);
    // A signal while the last step ran ends here: a test's motor is not
    // left turning when the user asked to stop.
    check_stop();
    outcome = cli_outcome(returned.ending);
  } catch (const Interrupted& i) {
    signal = i.signal();
    outcome = Outcome::interrupted;
    session.mark(Outcome::interrupted);
    session.log(fmt::format("Stopped by {}: {}", signal_name(signal), command_text(r)));
  } catch (const QuestionPending& q) {
    question = q.what();
    outcome = Outcome::question;
    idle_after_question(session);
  } catch (const std::exception& e) {
    error = e.what();
    outcome = Outcome::failed;
    session.mark(Outcome::failed);
  }
  console.done();
  canopen_runner::set_line_sink({});
  // Every way out but a clean end leaves the drives this command energised
  // idle; a test that ended done is left running, as the window leaves it.
  if (outcome != Outcome::done)
    operations::leave_drives_idle([&session](const std::string& line) { session.log(line); });
  // The document says why whenever the command was not done; on standard
  // error, a message or a question has said so already.
  std::optional<std::string> why = error;
  if (outcome != Outcome::done && !why)
    why = returned.reason.empty() ? default_error(outcome, signal) : returned.reason;
  const int status = exit_status(outcome, signal);
  copy_to_log_file(fmt::format("vantle-cli ended: {}, exit status {}{}", outcome_name(outcome),
                               status, why ? "; " + *why : std::string()));

  if (r.json) {
    write_stdout(
        json_text(report.document(r.words, outcome, status, why, question, console.lines())) +
        "\n");
  } else if (question) {
    std::cerr << "vantle-cli: stopped at a question; answer it with --yes or --no:\n"
              << *question << std::endl;
  } else if (error) {
    std::cerr << "vantle-cli: " << *error << std::endl;
  }
  install_stop_signals();
  return finish_output(status);
}

int main_with(const std::vector<std::string>& args) {
  // A closed standard output would be taken by the first file the program
  // opens (the log), and the output would land there: its place is held by
  // /dev/null, and the end reports it as the write error it is.
#if defined(_WIN32)
  if (::_get_osfhandle(1) == -1) {
    g_stdout_closed = true;
    const int fd = ::_open("NUL", _O_WRONLY | _O_BINARY | _O_NOINHERIT);
    if (fd >= 0 && fd != 1) {
      ::_dup2(fd, 1);
      ::_close(fd);
    }
  }
#else
  if (::fcntl(STDOUT_FILENO, F_GETFD) == -1 && errno == EBADF) {
    g_stdout_closed = true;
    const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd >= 0 && fd != STDOUT_FILENO) {
      ::dup2(fd, STDOUT_FILENO);
      ::close(fd);
    }
  }
#endif
  const Parsed parsed = parse_request(args, [](const char* name) { return std::getenv(name); });
  std::string bus = "unknown";
  try {
    bus = link::bus_choice_text(parsed.request && parsed.request->bus ? *parsed.request->bus
                                                                      : link::current_bus_choice());
  } catch (const std::invalid_argument&) {
    // A bad VANTLE_CAN_BUS: the connection says so.
  }
  copy_to_log_file(start_line("vantle-cli", kVersion, args, bus));
  if (!parsed.request) {
    if (parsed.exit_status != kExitDone) {
      copy_to_log_file(fmt::format("vantle-cli ended: usage, exit status {}; {}",
                                   parsed.exit_status, operations::one_line(parsed.text)));
    }
    if (parsed.to_stderr && std::find(args.begin(), args.end(), "--json") != args.end())
      return usage_document(args, parsed);
    if (parsed.to_stderr)
      std::cerr << parsed.text << std::flush;
    else
      write_stdout(parsed.text);
    return finish_output(parsed.exit_status);
  }
  return run(*parsed.request);
}

}  // namespace vantle::cli
