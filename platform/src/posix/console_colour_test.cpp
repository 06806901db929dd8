#include "platform/console_colour.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(ConsoleColourTest, AttributesMapToAnsiSequences) {
  struct Case {
    ConsoleAttribute attribute;
    ConsoleAttribute initial;
    const char* expected;
  };
  const Case cases[] = {
      // On a default terminal (0x07) the kept background stays the terminal's.
      {0x0C, 0x07, "\x1b[91;49m"},  // light red
      {0x0E, 0x07, "\x1b[93;49m"},  // yellow
      {0x0F, 0x07, "\x1b[97;49m"},  // bright white
      {0x0B, 0x07, "\x1b[96;49m"},  // light cyan
      {0x0D, 0x07, "\x1b[95;49m"},  // light magenta
      {0x03, 0x07, "\x1b[36;49m"},  // cyan
      {0x05, 0x07, "\x1b[35;49m"},  // magenta
      {0x09, 0x07, "\x1b[94;49m"},  // light blue
      {0x07, 0x07, "\x1b[39;49m"},  // grey is the default foreground itself
      {0x4F, 0x07, "\x1b[97;41m"},  // bright white on red
      {0x01, 0x07, "\x1b[34;49m"},  // blue: Windows bit 1 is ANSI 4
      {0x04, 0x07, "\x1b[31;49m"},  // red: Windows bit 4 is ANSI 1
      {0x02, 0x07, "\x1b[32;49m"},
      {0x06, 0x07, "\x1b[33;49m"},
      {0x00, 0x07, "\x1b[30;49m"},
      {0x08, 0x07, "\x1b[90;49m"},
      // A console that started blue on grey keeps its background.
      {0x7C, 0x71, "\x1b[91;49m"},
      {0xE1, 0x71, "\x1b[39;103m"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AnsiSequenceFor(c.attribute, c.initial), c.expected)
        << std::hex << c.attribute << " on " << c.initial;
  }
}

TEST(ConsoleColourTest, TerminalHasTheDefaultAttribute) {
  ColourConsole console;
  EXPECT_EQ(console.InitialAttribute(), 0x07);
}

}  // namespace
}  // namespace platform
