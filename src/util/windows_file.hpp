// Files that several processes append to on Windows (the log, the bus
// trace). Their writers take turns through a lock on one byte far past any
// real end of file: Windows' locks are mandatory, so a lock on the text
// itself would stop its readers.
#pragma once

#if defined(_WIN32)

#include <windows.h>

#include <cstddef>

namespace vantle {

namespace windows_file_detail {
inline OVERLAPPED lock_place() {
  OVERLAPPED at{};
  at.OffsetHigh = 0x7FFFFFFF;
  return at;
}
}  // namespace windows_file_detail

/// Takes the writers' turn at once, or returns false (GetLastError() says
/// why: ERROR_LOCK_VIOLATION while another writer has it).
inline bool try_lock_past_end(HANDLE file) {
  OVERLAPPED at = windows_file_detail::lock_place();
  return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

inline void unlock_past_end(HANDLE file) {
  OVERLAPPED at = windows_file_detail::lock_place();
  UnlockFileEx(file, 0, 1, 0, &at);
}

/// One WriteFile at the end of the file as it is when the write happens,
/// whoever else appended meanwhile (offset 0xFFFFFFFF:0xFFFFFFFF).
inline bool append_at_end(HANDLE file, const char* data, std::size_t size, DWORD& written) {
  OVERLAPPED at{};
  at.Offset = 0xFFFFFFFF;
  at.OffsetHigh = 0xFFFFFFFF;
  written = 0;
  return WriteFile(file, data, static_cast<DWORD>(size), &written, &at) != 0;
}

}  // namespace vantle

#endif
