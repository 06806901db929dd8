#include "platform/console_colour.h"

#include <windows.h>

#include "platform/console_io.h"

namespace platform {
namespace {

constexpr ConsoleAttribute kDefaultAttribute = 0x07;

HANDLE ErrorHandle() noexcept { return ::GetStdHandle(STD_ERROR_HANDLE); }

}  // namespace

// The console's attribute at start is what every coloured line returns to.
ColourConsole::ColourConsole() noexcept : is_console_(IsTerminal(StdStream::kErr)), initial_(kDefaultAttribute) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (is_console_ && ::GetConsoleScreenBufferInfo(ErrorHandle(), &info)) initial_ = info.wAttributes;
}

void ColourConsole::WriteColoured(std::wstring_view line, ConsoleAttribute attribute) const noexcept {
  if (!is_console_) {
    WritePlain(line);
    return;
  }
  // The initial attribute comes back before the final line feed, so that a
  // scrolling console never fills a new line with the coloured background.
  std::wstring_view body = line;
  const bool line_feed = !body.empty() && body.back() == L'\n';
  if (line_feed) body.remove_suffix(1);
  HANDLE handle = ErrorHandle();
  ::SetConsoleTextAttribute(handle, attribute);
  WriteStd(StdStream::kErr, body);
  ::SetConsoleTextAttribute(handle, initial_);
  if (line_feed) WriteStd(StdStream::kErr, std::wstring_view(L"\n"));
}

void ColourConsole::WritePlain(std::wstring_view line) const noexcept { WriteStd(StdStream::kErr, line); }

}  // namespace platform
