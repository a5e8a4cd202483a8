// Starting external programs on Windows: CreateProcessW with a command line
// quoted by the rules the programs' C runtime uses to split it again, so
// that every argument arrives as given (blanks, quotes, empty ones); no shell
// reads it. The program runs in a job object, so that stopping it stops the
// programs it started too.
#include <windows.h>

#include <stdexcept>
#include <thread>

#include "util/data_folder.hpp"
#include "util/external_program.hpp"
#include "util/stop_signals.hpp"
#include "util/utf8_path.hpp"
#include "util/windows_command_line.hpp"
#include "util/windows_text.hpp"

namespace vantle {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr DWORD kPollMs = 10;

class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h) {}
  ~Handle() {
    if (h_ && h_ != INVALID_HANDLE_VALUE)
      CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

bool is_file(const std::wstring& path) {
  const DWORD at = GetFileAttributesW(path.c_str());
  return at != INVALID_FILE_ATTRIBUTES && !(at & FILE_ATTRIBUTE_DIRECTORY);
}

// The program's path by the Windows search order for programs: the folder
// of our own program, the working directory, the system folders, then PATH;
// ".exe" is tried when the name has no extension. Empty when not found.
std::wstring search_program(const std::string& program) {
  const std::wstring name = widen(program);
  std::wstring found(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = SearchPathW(nullptr, name.c_str(), L".exe", static_cast<DWORD>(found.size()),
                                found.data(), nullptr);
    if (n == 0)
      return {};
    if (n < found.size()) {
      found.resize(n);
      break;
    }
    found.resize(n);
  }
  return is_file(found) ? found : std::wstring();
}

// SearchPathW looks in the working directory before our program's folder,
// which comes first for programs.
std::wstring find_program(const std::string& program) {
  if (program.find_first_of("/\\:") == std::string::npos) {
    if (const auto folder = program_folder(); !folder.empty()) {
      const std::wstring named = (folder / utf8_path(program)).wstring();
      if (program.find('.') != std::string::npos && is_file(named))
        return named;
      if (is_file(named + L".exe"))
        return named + L".exe";
    }
  }
  return search_program(program);
}

}  // namespace

bool program_found(const std::string& program) {
  return !program.empty() && !find_program(program).empty();
}

ProgramOutcome run_program(const std::vector<std::string>& argv, milliseconds limit,
                           ProgramOutput output) {
  if (argv.empty())
    throw std::invalid_argument("no program to run");
  const std::wstring path = argv[0].empty() ? std::wstring() : find_program(argv[0]);
  if (path.empty())
    throw ProgramStartError(argv[0], windows_error_text(ERROR_FILE_NOT_FOUND));
  std::vector<std::wstring> wide_args;
  for (const auto& arg : argv)
    wide_args.push_back(widen(arg));
  std::wstring command_line = windows_command_line(wide_args);

  // The child gets our standard input and error, and our standard output or
  // error as its output; nothing else of ours is inherited.
  const HANDLE ours[3] = {
      GetStdHandle(STD_INPUT_HANDLE),
      GetStdHandle(output == ProgramOutput::to_stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE),
      GetStdHandle(STD_ERROR_HANDLE)};
  HANDLE given[3] = {nullptr, nullptr, nullptr};
  std::vector<HANDLE> inherited;
  for (int i = 0; i < 3; ++i) {
    if (ours[i] && ours[i] != INVALID_HANDLE_VALUE &&
        DuplicateHandle(GetCurrentProcess(), ours[i], GetCurrentProcess(), &given[i], 0, TRUE,
                        DUPLICATE_SAME_ACCESS))
      inherited.push_back(given[i]);
  }
  struct Closer {
    HANDLE* handles;
    ~Closer() {
      for (int i = 0; i < 3; ++i)
        if (handles[i])
          CloseHandle(handles[i]);
    }
  } closer{given};

  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> attributes_storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes_storage.data());
  const bool have_list =
      !inherited.empty() && InitializeProcThreadAttributeList(attributes, 1, 0, &size) &&
      UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                inherited.size() * sizeof(HANDLE), nullptr, nullptr);
  STARTUPINFOEXW start{};
  start.StartupInfo.cb = sizeof start;
  if (have_list) {
    start.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    start.StartupInfo.hStdInput = given[0];
    start.StartupInfo.hStdOutput = given[1];
    start.StartupInfo.hStdError = given[2];
    start.lpAttributeList = attributes;
  }

  const Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job.get())
    throw ProgramStartError(argv[0], windows_error_text(GetLastError()));
  // Closing the job's last handle ends whatever is left in it: nothing
  // outlives us by accident.
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);

  PROCESS_INFORMATION process{};
  const BOOL started =
      CreateProcessW(path.c_str(), command_line.data(), nullptr, nullptr, have_list ? TRUE : FALSE,
                     CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT |
                         (have_list ? EXTENDED_STARTUPINFO_PRESENT : 0),
                     nullptr, nullptr, &start.StartupInfo, &process);
  const DWORD start_error = GetLastError();
  if (have_list)
    DeleteProcThreadAttributeList(attributes);
  if (!started)
    throw ProgramStartError(argv[0], windows_error_text(start_error));
  const Handle process_handle(process.hProcess);
  const Handle thread_handle(process.hThread);
  // In the job before it runs a single instruction, so that nothing it
  // starts escapes it.
  AssignProcessToJobObject(job.get(), process.hProcess);
  ResumeThread(process.hThread);

  ProgramOutcome outcome;
  const auto deadline = steady_clock::now() + limit;
  for (;;) {
    if (WaitForSingleObject(process.hProcess, kPollMs) == WAIT_OBJECT_0) {
      DWORD code = 0;
      if (GetExitCodeProcess(process.hProcess, &code))
        outcome.exit_status = static_cast<int>(code);
      return outcome;
    }
    const bool late = steady_clock::now() >= deadline;
    if (late || stop_signals_received() >= 2) {
      // Windows has no polite request to a program without a window; the
      // whole job ends at once.
      (late ? outcome.timed_out : outcome.stopped) = true;
      TerminateJobObject(job.get(), 1);
      WaitForSingleObject(process.hProcess,
                          static_cast<DWORD>(milliseconds(kProgramStopGrace).count()));
      return outcome;
    }
  }
}

}  // namespace vantle
