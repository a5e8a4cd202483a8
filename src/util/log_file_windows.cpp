// The log file on Windows: a handle opened for appending that lets other
// writers open, and rename, the file too; the writers' lock past the end of
// the file (util/windows_file.hpp); MoveFileEx to set the file aside.
#include <windows.h>

#include <string>

#include "util/log_file.hpp"
#include "util/windows_file.hpp"
#include "util/windows_text.hpp"

namespace vantle {
namespace {

HANDLE handle_of(std::intptr_t file) {
  return reinterpret_cast<HANDLE>(file);
}

bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace

bool LogFile::open_file_locked() {
  const std::wstring path = widen(path_.string());
  // A link or junction at the path is refused, as anything but a file is.
  const DWORD at = GetFileAttributesW(path.c_str());
  if (at != INVALID_FILE_ATTRIBUTES && (at & FILE_ATTRIBUTE_REPARSE_POINT)) {
    fail_locked(cannot("open", "it is a link, not a regular file"));
    return false;
  }
  if (at != INVALID_FILE_ATTRIBUTES && (at & FILE_ATTRIBUTE_DIRECTORY)) {
    fail_locked(cannot("open", "it is a folder, not a regular file"));
    return false;
  }
  const HANDLE h =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    fail_locked(cannot("open", windows_error_text(GetLastError())));
    return false;
  }
  file_ = reinterpret_cast<std::intptr_t>(h);
  if (GetFileType(h) != FILE_TYPE_DISK) {
    fail_locked(cannot("open", "it is not a regular file"));
    return false;
  }
  return true;
}

LogFile::LockTry LogFile::try_lock_locked(std::string& why) {
  if (try_lock_past_end(handle_of(file_)))
    return LockTry::locked;
  const DWORD error = GetLastError();
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
    return LockTry::busy;
  why = windows_error_text(error);
  return LockTry::failed;
}

void LogFile::unlock_locked() {
  unlock_past_end(handle_of(file_));
}

bool LogFile::names_path_locked() const {
  const HANDLE there = CreateFileW(widen(path_.string()).c_str(), 0,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (there == INVALID_HANDLE_VALUE)
    return false;
  BY_HANDLE_FILE_INFORMATION a{};
  BY_HANDLE_FILE_INFORMATION b{};
  const bool same = GetFileInformationByHandle(there, &a) &&
                    GetFileInformationByHandle(handle_of(file_), &b) && same_file(a, b);
  CloseHandle(there);
  return same;
}

bool LogFile::size_locked(std::uintmax_t& size, std::string& why) const {
  LARGE_INTEGER n{};
  if (!GetFileSizeEx(handle_of(file_), &n)) {
    why = windows_error_text(GetLastError());
    return false;
  }
  size = static_cast<std::uintmax_t>(n.QuadPart);
  return true;
}

bool LogFile::set_aside_locked(std::string& why) {
  std::filesystem::path older = path_;
  older += ".1";
  if (!MoveFileExW(widen(path_.string()).c_str(), widen(older.string()).c_str(),
                   MOVEFILE_REPLACE_EXISTING)) {
    why = windows_error_text(GetLastError());
    return false;
  }
  return true;
}

long long LogFile::append_locked(const std::string& lines, std::string& why) {
  DWORD n = 0;
  if (!append_at_end(handle_of(file_), lines.data(), lines.size(), n)) {
    why = windows_error_text(GetLastError());
    return n > 0 ? static_cast<long long>(n) : -1;
  }
  return static_cast<long long>(n);
}

bool LogFile::truncate_locked(std::uintmax_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  return SetFileInformationByHandle(handle_of(file_), FileEndOfFileInfo, &end, sizeof end) != 0;
}

void LogFile::close_file_locked() {
  unlock_locked();
  CloseHandle(handle_of(file_));
}

}  // namespace vantle
