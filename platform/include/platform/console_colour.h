#pragma once
// Coloured lines on the standard error console.
//
// Colours are given as Windows console text attributes: the low four bits
// are the foreground, the next four the background, each made of blue (1),
// green (2), red (4) and intensity (8). Where standard error is a terminal
// the attribute is rendered with ANSI escape sequences; the attribute the
// console had at creation renders as the terminal's own default colours, so
// an attribute that keeps a part of it keeps that part of the terminal's
// look. Where standard error is not a terminal, lines are written as plain
// UTF-8 without colour.
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

using ConsoleAttribute = std::uint16_t;

class ColourConsole {
 public:
  // Records whether standard error is a terminal and the console's text
  // attribute (a terminal here has no readable attribute: grey on black,
  // 0x07, stands for its defaults).
  ColourConsole() noexcept;

  bool IsConsole() const noexcept { return is_console_; }
  ConsoleAttribute InitialAttribute() const noexcept { return initial_; }

  // Writes `line` in the colour of `attribute` and returns to the initial
  // colours, in one write so that concurrent writers cannot split it. The
  // caller serialises calls. Without a terminal the line is written plainly.
  void WriteColoured(std::wstring_view line, ConsoleAttribute attribute) const noexcept;
  // Writes `line` as UTF-8 without colour, at once (nothing is buffered).
  void WritePlain(std::wstring_view line) const noexcept;

 private:
  bool is_console_;
  ConsoleAttribute initial_;
};

// The ANSI sequence that selects `attribute` on a terminal whose default
// colours stand for `initial`: a foreground or background equal to the
// initial one selects the terminal's default (39/49), others the ANSI
// colour of the same red/green/blue bits, bright with the intensity bit.
std::string AnsiSequenceFor(ConsoleAttribute attribute, ConsoleAttribute initial);
// The sequence that returns to the terminal's defaults.
inline constexpr std::string_view kAnsiReset = "\x1b[0m";

}  // namespace platform
