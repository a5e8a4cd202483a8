// The Windows setup program as a user meets it, run under wine by CTest: a
// silent installation into a folder of the user's choice (with a blank and a
// non-ASCII letter in its name) or the default per-user one, the tree the
// programs need, the Start-menu entry and the window started the way it
// starts it, the entry in the list of installed programs, and the
// uninstaller. Each test installs and uninstalls on its own; they share the
// user's Start menu and registry, so CTest runs them one at a time.
#include <windows.h>
// The shell's headers need windows.h before them.
#include <gtest/gtest.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/text_lines.hpp"
#include "util/windows_text.hpp"

namespace vantle::test {
namespace {

namespace fs = std::filesystem;
using Names = std::set<std::wstring>;

// VANTLE_SETUP is relative to the source tree's root, where tests run.
const fs::path kSetup = widen(VANTLE_SETUP);
const std::wstring kProduct = L"Vantle Utility";
const std::wstring kUninstallKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + kProduct;
const Names kPrograms{L"vantle-utility.exe", L"canopen_runner.exe", L"vantle-cli.exe",
                      L"vantle-sim.exe"};
constexpr DWORD kProgramLimitMs = 120'000;

std::string text(const fs::path& path) {
  return narrow(path.wstring());
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

Names names_in(const fs::path& folder) {
  Names names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    names.insert(entry.path().filename().wstring());
  return names;
}

std::string joined(const Names& names) {
  std::string out;
  for (const auto& name : names)
    out += (out.empty() ? "" : ", ") + narrow(name);
  return out;
}

fs::path known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  if (FAILED(SHGetKnownFolderPath(id, 0, nullptr, &path)))
    throw std::runtime_error("SHGetKnownFolderPath failed");
  fs::path out(path);
  CoTaskMemFree(path);
  return out;
}

fs::path shortcut_path() {
  return known_folder(FOLDERID_Programs) / (kProduct + L".lnk");
}

/// A Start-menu entry as the shell reads it.
struct Shortcut {
  std::wstring target, folder, arguments;
};

std::optional<Shortcut> read_shortcut(const fs::path& path) {
  if (!fs::exists(path))
    return std::nullopt;
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link))))
    throw std::runtime_error("no IShellLinkW");
  IPersistFile* file = nullptr;
  Shortcut out;
  std::wstring buffer(32768, L'\0');
  const int size = static_cast<int>(buffer.size());
  const auto take = [&buffer] { return std::wstring(buffer.c_str()); };
  bool read = SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
              SUCCEEDED(file->Load(path.c_str(), STGM_READ));
  read = read && SUCCEEDED(link->GetPath(buffer.data(), size, nullptr, SLGP_RAWPATH));
  out.target = take();
  read = read && SUCCEEDED(link->GetWorkingDirectory(buffer.data(), size));
  out.folder = take();
  read = read && SUCCEEDED(link->GetArguments(buffer.data(), size));
  out.arguments = take();
  if (file)
    file->Release();
  link->Release();
  if (!read)
    throw std::runtime_error("cannot read " + text(path));
  return out;
}

bool uninstall_entry_exists() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kUninstallKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

std::optional<std::wstring> uninstall_value(const wchar_t* name) {
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, kUninstallKey.c_str(), name, RRF_RT_REG_SZ, nullptr, nullptr,
                   &size) != ERROR_SUCCESS)
    return std::nullopt;
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (RegGetValueW(HKEY_CURRENT_USER, kUninstallKey.c_str(), name, RRF_RT_REG_SZ, nullptr,
                   value.data(), &size) != ERROR_SUCCESS)
    return std::nullopt;
  value.resize(wcslen(value.c_str()));
  return value;
}

struct Outcome {
  DWORD status = 0;
  std::string output;  ///< standard output and error together
  bool timed_out = false;
};

/// Runs `program` with `arguments` written into the command line as they are
/// (NSIS reads /D= and _?= up to the line's end, blanks and all, and only
/// unquoted), in `folder` (the test's own when empty). With `capture`, its
/// output comes back through a pipe.
Outcome run(const fs::path& program, const std::wstring& arguments, const fs::path& folder = {},
            bool capture = false) {
  std::wstring line = L"\"" + program.wstring() + L"\" " + arguments;
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  STARTUPINFOW start{};
  start.cb = sizeof(start);
  if (capture) {
    if (!CreatePipe(&read_end, &write_end, &inherit, 0))
      throw std::runtime_error("CreatePipe failed");
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = write_end;
    start.hStdError = write_end;
  }
  PROCESS_INFORMATION process{};
  const bool started =
      CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, capture, 0, nullptr,
                     folder.empty() ? nullptr : folder.c_str(), &start, &process);
  if (write_end)
    CloseHandle(write_end);
  if (!started) {
    if (read_end)
      CloseHandle(read_end);
    throw std::runtime_error("cannot start " + text(program));
  }
  Outcome out;
  const auto drain = [&] {
    DWORD available = 0;
    while (read_end && PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr) &&
           available > 0) {
      char chunk[4096];
      DWORD got = 0;
      if (!ReadFile(read_end, chunk, std::min<DWORD>(available, sizeof chunk), &got, nullptr))
        break;
      out.output.append(chunk, got);
    }
  };
  // Polled rather than read by a thread: a pipe still open in some other
  // process cannot hold the test past the limit.
  const ULONGLONG until = GetTickCount64() + kProgramLimitMs;
  while (WaitForSingleObject(process.hProcess, 20) == WAIT_TIMEOUT) {
    drain();
    if (GetTickCount64() > until) {
      out.timed_out = true;
      TerminateProcess(process.hProcess, 1);
      WaitForSingleObject(process.hProcess, 5000);
      break;
    }
  }
  drain();
  GetExitCodeProcess(process.hProcess, &out.status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (read_end)
    CloseHandle(read_end);
  return out;
}

class SetupProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  static void TearDownTestSuite() { CoUninitialize(); }

  void SetUp() override {
    // The tests install and remove the user's Vantle Utility: only in the
    // wine prefix CTest gives them, never in a real user's.
    const auto prefix = _wgetenv(L"WINEPREFIX");
    ASSERT_TRUE(prefix && narrow(prefix) == VANTLE_TEST_WINEPREFIX)
        << "runs in its own wine prefix only, WINEPREFIX=" VANTLE_TEST_WINEPREFIX;
    owned_ = true;
    ASSERT_TRUE(fs::is_regular_file(kSetup)) << text(fs::absolute(kSetup));
    scratch_ = fs::temp_directory_path() /
               (L"vantle setup test " + std::to_wstring(GetCurrentProcessId()));
    // What a run that was stopped half-way left would make these checks
    // pass or fail for the wrong reason.
    forget_installation();
    ASSERT_FALSE(uninstall_entry_exists());
    ASSERT_FALSE(fs::exists(shortcut_path())) << text(shortcut_path());
    fs::create_directories(scratch_);
  }

  // Whatever a test left installed goes, so that the next one starts clean.
  void TearDown() override {
    if (!owned_)
      return;
    for (const auto& folder : {chosen(), default_folder()}) {
      if (fs::exists(folder / L"uninstall.exe"))
        run(folder / L"uninstall.exe", L"/S _?=" + folder.wstring());
    }
    forget_installation();
  }

  void forget_installation() const {
    RegDeleteTreeW(HKEY_CURRENT_USER, kUninstallKey.c_str());
    std::error_code ec;
    fs::remove(shortcut_path(), ec);
    fs::remove_all(default_folder(), ec);
    fs::remove_all(scratch_, ec);
  }

  /// The folder the tests choose: a blank and a non-ASCII letter in it.
  fs::path chosen() const { return scratch_ / L"Pr\u00fcfstand Vantle"; }
  static fs::path default_folder() {
    return known_folder(FOLDERID_LocalAppData) / L"Programs" / kProduct;
  }

  /// The silent installation into `folder`, as an administrator's script
  /// would run it.
  static void install(const fs::path& folder) {
    const auto out = run(kSetup, L"/S /D=" + folder.wstring());
    ASSERT_FALSE(out.timed_out);
    ASSERT_EQ(out.status, 0u);
    ASSERT_TRUE(fs::is_regular_file(folder / L"uninstall.exe")) << text(folder);
  }

  /// The uninstaller run in place (_?=), so that it can be waited for; it
  /// cannot remove itself while it runs.
  static void uninstall_in_place(const fs::path& folder) {
    const auto out = run(folder / L"uninstall.exe", L"/S _?=" + folder.wstring());
    ASSERT_FALSE(out.timed_out);
    ASSERT_EQ(out.status, 0u);
  }

  bool owned_ = false;  ///< in the prefix that is the tests' own
  fs::path scratch_;
};

TEST_F(SetupProgram, InstallsTheProgramsWithTheFilesTheyReadAndTheFoldersBeside) {
  ASSERT_NO_FATAL_FAILURE(install(chosen()));
  EXPECT_EQ(names_in(chosen()), (Names{L"bin", L"config", L"firmware", L"uninstall.exe"}))
      << joined(names_in(chosen()));
  Names bin = kPrograms;
  bin.insert({L"vantle4.eds", L"images"});
  EXPECT_EQ(names_in(chosen() / L"bin"), bin) << joined(names_in(chosen() / L"bin"));
  for (const auto& program : kPrograms)
    EXPECT_GT(fs::file_size(chosen() / L"bin" / program), 0u) << narrow(program);

  // As in the source tree: the description and pictures in bin (the
  // window's working directory), the scripts in config.
  std::vector<std::pair<fs::path, fs::path>> copies{{L"vantle4.eds", L"bin/vantle4.eds"}};
  for (const wchar_t* folder : {L"images", L"config"}) {
    const fs::path installed = folder == std::wstring(L"images") ? L"bin/images" : L"config";
    ASSERT_TRUE(fs::is_directory(folder)) << "tests run from the source tree's root";
    EXPECT_EQ(names_in(chosen() / installed), names_in(folder)) << text(installed);
    for (const auto& file : fs::directory_iterator(folder))
      copies.emplace_back(file.path(), installed / file.path().filename());
  }
  for (const auto& [source, installed] : copies) {
    ASSERT_TRUE(fs::is_regular_file(chosen() / installed)) << text(installed);
    EXPECT_EQ(read_file(chosen() / installed), read_file(source)) << text(installed);
  }
  ASSERT_TRUE(fs::is_directory(chosen() / L"firmware"));
  EXPECT_TRUE(fs::is_empty(chosen() / L"firmware"));
}

TEST_F(SetupProgram, StartMenuEntryStartsTheWindowInBin) {
  ASSERT_NO_FATAL_FAILURE(install(chosen()));
  const auto entry = read_shortcut(shortcut_path());
  ASSERT_TRUE(entry) << "no " << text(shortcut_path());
  EXPECT_EQ(fs::path(entry->target), chosen() / L"bin" / L"vantle-utility.exe")
      << narrow(entry->target);
  EXPECT_EQ(fs::path(entry->folder), chosen() / L"bin") << narrow(entry->folder);
  EXPECT_EQ(entry->arguments, L"");

  // Started as the entry starts it, on the simulated bus, closing once up.
  const auto out = run(entry->target, L"--simulate --quit-after-start", entry->folder, true);
  EXPECT_FALSE(out.timed_out) << out.output;
  EXPECT_EQ(out.status, 0u) << out.output;
  const auto log = text_lines(out.output);
  const auto selected = std::find(log.begin(), log.end(), "Selected node = 3");
  EXPECT_TRUE(selected != log.end()) << out.output;
  EXPECT_TRUE(std::find(selected, log.end(), "Closing Frame...") != log.end()) << out.output;
  EXPECT_EQ(out.output.find("Cannot read"), std::string::npos) << out.output;
}

TEST_F(SetupProgram, IsListedAmongTheUsersProgramsWithItsUninstaller) {
  ASSERT_NO_FATAL_FAILURE(install(chosen()));
  const auto uninstaller = L"\"" + (chosen() / L"uninstall.exe").wstring() + L"\"";
  const std::vector<std::pair<const wchar_t*, std::wstring>> expected{
      {L"DisplayName", kProduct},
      {L"DisplayVersion", widen(VANTLE_VERSION)},
      {L"InstallLocation", chosen().wstring()},
      {L"UninstallString", uninstaller},
      {L"QuietUninstallString", uninstaller + L" /S"},
  };
  for (const auto& [name, value] : expected) {
    const auto found = uninstall_value(name);
    ASSERT_TRUE(found) << narrow(name);
    EXPECT_EQ(*found, value) << narrow(name) << ": " << narrow(*found);
  }
}

TEST_F(SetupProgram, UninstallerRemovesTheFolderTheEntryAndTheListing) {
  ASSERT_NO_FATAL_FAILURE(install(chosen()));
  ASSERT_TRUE(fs::exists(shortcut_path()));
  ASSERT_TRUE(uninstall_entry_exists());
  ASSERT_NO_FATAL_FAILURE(uninstall_in_place(chosen()));
  EXPECT_FALSE(fs::exists(shortcut_path()));
  EXPECT_FALSE(uninstall_entry_exists());
  auto left = names_in(chosen());
  left.erase(L"uninstall.exe");
  EXPECT_TRUE(left.empty()) << joined(left);
  // Nothing else is left once the uninstaller itself has gone.
  fs::remove(chosen() / L"uninstall.exe");
  std::error_code ec;
  EXPECT_TRUE(fs::remove(chosen(), ec)) << ec.message();
}

// Without /D= the setup program installs under the user's own programs
// folder, and the uninstaller, started as Windows' list starts it, removes
// it all but the firmware images and scripts the user has put there.
TEST_F(SetupProgram, InstallsPerUserByDefaultAndUninstallKeepsTheUsersFiles) {
  const auto out = run(kSetup, L"/S");
  ASSERT_FALSE(out.timed_out);
  ASSERT_EQ(out.status, 0u);
  const auto folder = default_folder();
  ASSERT_TRUE(fs::is_regular_file(folder / L"bin" / L"vantle-utility.exe")) << text(folder);
  EXPECT_EQ(uninstall_value(L"InstallLocation").value_or(L""), folder.wstring());
  const auto entry = read_shortcut(shortcut_path());
  ASSERT_TRUE(entry);
  EXPECT_EQ(fs::path(entry->folder), folder / L"bin");

  for (const auto& mine : {folder / L"firmware" / L"mine.bin", folder / L"config" / L"mine.csv"})
    ASSERT_TRUE(std::ofstream(mine) << "the user's") << text(mine);
  const auto command = uninstall_value(L"QuietUninstallString");
  ASSERT_TRUE(command);
  // The uninstaller copies itself elsewhere, starts the copy and returns at
  // once; the copy removes the installed files, itself included.
  const auto quoted = command->find(L'"', 1);
  ASSERT_NE(quoted, std::wstring::npos) << narrow(*command);
  const auto started = run(command->substr(1, quoted - 1), command->substr(quoted + 2));
  ASSERT_EQ(started.status, 0u);
  const ULONGLONG until = GetTickCount64() + kProgramLimitMs;
  while (fs::exists(folder / L"uninstall.exe") && GetTickCount64() < until)
    Sleep(100);
  // Once uninstall.exe is gone the copy removes only the installation
  // folder, which the user's files keep.
  EXPECT_FALSE(fs::exists(folder / L"uninstall.exe"));
  EXPECT_EQ(names_in(folder), (Names{L"config", L"firmware"})) << joined(names_in(folder));
  EXPECT_EQ(names_in(folder / L"config"), Names{L"mine.csv"});
  EXPECT_EQ(names_in(folder / L"firmware"), Names{L"mine.bin"});
  EXPECT_FALSE(fs::exists(shortcut_path()));
  EXPECT_FALSE(uninstall_entry_exists());
}

}  // namespace
}  // namespace vantle::test
