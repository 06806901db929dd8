#include "platform/console_colour.h"

#include <string>

#include "platform/console_io.h"
#include "platform/text.h"

namespace platform {
namespace {

constexpr ConsoleAttribute kDefaultAttribute = 0x07;

// Windows orders the colour bits blue, green, red; ANSI red, green, blue.
int AnsiColourIndex(unsigned nibble) {
  return ((nibble & 4) ? 1 : 0) | (nibble & 2) | ((nibble & 1) ? 4 : 0);
}

}  // namespace

ColourConsole::ColourConsole() noexcept
    : is_console_(IsTerminal(StdStream::kErr)), initial_(kDefaultAttribute) {}

std::string AnsiSequenceFor(ConsoleAttribute attribute, ConsoleAttribute initial) {
  const unsigned fg = attribute & 0x0F;
  const unsigned bg = (attribute >> 4) & 0x0F;
  int fg_code = 39;
  if (fg != (initial & 0x0Fu)) fg_code = ((fg & 8) ? 90 : 30) + AnsiColourIndex(fg);
  int bg_code = 49;
  if (bg != ((initial >> 4) & 0x0Fu)) bg_code = ((bg & 8) ? 100 : 40) + AnsiColourIndex(bg);
  return "\x1b[" + std::to_string(fg_code) + ";" + std::to_string(bg_code) + "m";
}

void ColourConsole::WriteColoured(std::wstring_view line, ConsoleAttribute attribute) const noexcept {
  if (!is_console_) {
    WritePlain(line);
    return;
  }
  try {
    // The reset goes before the line's final line feed so that a terminal
    // never scrolls in a coloured background.
    std::wstring_view body = line;
    std::string_view tail;
    if (!body.empty() && body.back() == L'\n') {
      body.remove_suffix(1);
      tail = "\n";
    }
    std::string out = AnsiSequenceFor(attribute, initial_);
    out += ToUtf8(body);
    out += kAnsiReset;
    out += tail;
    WriteStd(StdStream::kErr, std::string_view(out));
  } catch (...) {
    // Out of memory: the line is lost, the program goes on.
  }
}

void ColourConsole::WritePlain(std::wstring_view line) const noexcept {
  WriteStd(StdStream::kErr, line);
}

}  // namespace platform
