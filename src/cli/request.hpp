// vantle-cli's command line, parsed (CLI11) into what a run needs. The
// environment's settings (VANTLE_BOOTLOADER_CODE, VANTLE_SCRIPT_INTERPRETER)
// are read as the window reads them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/bus_choice.hpp"
#include "operations/calibration/procedures.hpp"
#include "operations/settings.hpp"

namespace vantle::cli {

enum class Command { scan, set_id, monitor, test, upload, firmware, calibrate };

/// How a warning's "continue?" is answered.
enum class Answers { ask, yes, no };

struct Request {
  Command command = Command::scan;
  std::optional<link::BusChoice> bus;  ///< --simulate; else VANTLE_CAN_BUS or the system's
  std::string port = "can0";
  bool json = false;
  Answers answers = Answers::ask;
  std::optional<int> node;  ///< --node
  bool all_nodes = false;

  std::int64_t new_id = 0;  ///< set-id
  double seconds = 0;       ///< monitor
  bool csv = false;         ///< monitor
  /// monitor --interval: one row per this many seconds instead of per frame
  std::optional<double> interval;
  std::size_t test_mode = 0;  ///< test: the index in drive::kTestModes
  std::int64_t test_value = 0;
  std::string file;       ///< upload's script, firmware's image
  std::string procedure;  ///< calibrate: bias, gain, ... or all

  /// The firmware settings, as the window takes them.
  std::optional<std::uint16_t> bootloader_code;
  std::string script_interpreter;

  /// The words of the command as given, for the report.
  std::vector<std::string> words;
};

/// What parsing gave: a request to run, or text to print and the exit
/// status (--help and --version on standard output with 0; usage errors on
/// standard error with 2).
struct Parsed {
  std::optional<Request> request;
  std::string text;
  bool to_stderr = false;
  int exit_status = 0;
};

inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitQuestion = 3;

/// A calibration procedure by its command-line name.
struct ProcedureName {
  std::string_view name;
  /// "all" with --all-nodes runs calibrate_all_vantles() instead.
  operations::Outcome (*run)(calibration::CalibrationHost&);
};
/// The calibration procedures, in menu order: the one list the command line
/// accepts, --help shows and vantle-cli runs.
inline constexpr ProcedureName kProcedures[] = {
    {"bias", calibration::calibrate_ibias},
    {"gain", calibration::calibrate_igainfactor},
    {"encoder-test", calibration::test_encoder},
    {"encoder-zero", calibration::calibrate_enczero},
    {"encoder-lag", calibration::calibrate_enclag},
    {"user-direction", calibration::set_user_dir},
    {"all", calibration::calibrate_all},
};

Parsed parse_request(const std::vector<std::string>& args, const operations::Environment& env);

}  // namespace vantle::cli
