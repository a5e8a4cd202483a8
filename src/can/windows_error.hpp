// The system's text for a Windows error code (GetLastError, WSAGetLastError),
// in UTF-8.
#pragma once

#if defined(_WIN32)

#include <string>

#include "util/windows_text.hpp"

namespace vantle::can {

/// "No connection could be made because ...", without the closing period and
/// line break; "error N" for a code the system has no text for.
inline std::string windows_error_text(unsigned long code) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide = n > 0 && text ? std::wstring(text, n) : std::wstring();
  if (text)
    ::LocalFree(text);
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L'.' ||
                           wide.back() == L' '))
    wide.pop_back();
  return wide.empty() ? "error " + std::to_string(code) : narrow(wide);
}

}  // namespace vantle::can

#endif
