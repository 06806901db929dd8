/*
 * Writes text to standard output or error in the form the destination takes: UTF-16 through
 * WriteConsoleW for a console, UTF-8 bytes through WriteFile for files and pipes. Each overload
 * converts and hands off to the other when the destination wants the other form.
 */
#include "platform/console_io.h"

#include <windows.h>

#include <string>

#include "platform/text.h"

namespace platform {
namespace {

HANDLE StdHandle(StdStream stream) noexcept {
  return ::GetStdHandle(stream == StdStream::kOut ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

// GetConsoleMode succeeds only on console handles, which is how a console is told from a
// redirected stream.
bool IsConsoleHandle(HANDLE handle) noexcept {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != FALSE;
}

}  // namespace

void WriteStd(StdStream stream, std::string_view utf8) noexcept {
  HANDLE handle = StdHandle(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  if (IsConsoleHandle(handle)) {
    // A console shows UTF-16 whatever its code page.
    try {
      WriteStd(stream, std::wstring_view(FromUtf8(utf8)));
    } catch (...) {
    }
    return;
  }
  while (!utf8.empty()) {
    DWORD written = 0;
    // Pieces of at most 2^30 bytes keep each size within a DWORD; a partial write advances by what
    // was written, and a failed or zero-byte write stops instead of looping.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(utf8.size(), 1u << 30));
    if (!::WriteFile(handle, utf8.data(), chunk, &written, nullptr) || written == 0) return;
    utf8.remove_prefix(written);
  }
}

void WriteStd(StdStream stream, std::wstring_view text) noexcept {
  HANDLE handle = StdHandle(stream);
  if (!IsConsoleHandle(handle)) {
    // Files and pipes receive UTF-8, as on Linux.
    try {
      WriteStd(stream, std::string_view(ToUtf8(text)));
    } catch (...) {
    }
    return;
  }
  while (!text.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size(), 16384));
    if (!::WriteConsoleW(handle, text.data(), chunk, &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

bool IsTerminal(StdStream stream) noexcept { return IsConsoleHandle(StdHandle(stream)); }

}  // namespace platform
