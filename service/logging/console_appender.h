#pragma once
// The colour console appender: console lines (TxtFormatter) on standard
// error, coloured by severity when standard error is a terminal, plain UTF-8
// otherwise. Writes from several threads are serialised by its own lock.
#include <cstdint>
#include <mutex>
#include <optional>

#include "logging/core.h"
#include "platform/console_colour.h"

namespace norvex::logging {

// The console attribute that shows `severity`, derived from the attribute
// the console had at the start: FATAL replaces foreground and background
// (0x4F), the other named levels replace the foreground only; NONE and
// numbers outside the scale leave the colour unchanged (nullopt).
std::optional<platform::ConsoleAttribute> ColourAttributeFor(int severity,
                                                             platform::ConsoleAttribute initial);

class ColourConsoleAppender final : public Appender {
 public:
  ColourConsoleAppender() = default;
  void Write(const Record& record) override;

 private:
  std::mutex mutex_;
  platform::ColourConsole console_;
};

// The process's one console appender, created on first use.
ColourConsoleAppender& ConsoleAppender();

}  // namespace norvex::logging
