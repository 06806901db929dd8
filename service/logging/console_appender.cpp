/*
 * Writes each record as a TxtFormatter line to the process's one console, coloured by its severity
 * when the console is a terminal, plain otherwise; mutex_ keeps lines from different threads
 * apart.
 */
#include "logging/console_appender.h"

#include "logging/formatters.h"

namespace norvex::logging {

// Example: severity 2 over initial 0x07 keeps the high bits (0x00) and takes kForeground[0], 12;
// FATAL is tested before the range check, so its fixed attribute wins.
std::optional<platform::ConsoleAttribute> ColourAttributeFor(int severity,
                                                             platform::ConsoleAttribute initial) {
  // Foreground colours of severities 2..10, as console attributes.
  static constexpr platform::ConsoleAttribute kForeground[] = {12, 14, 15, 11, 13, 3, 5, 9, 7};
  if (severity == static_cast<int>(LogSeverity::kFatal)) return platform::ConsoleAttribute{0x4F};
  if (severity < 2 || severity > 10) return std::nullopt;
  return static_cast<platform::ConsoleAttribute>((initial & ~0x0Fu) | kForeground[severity - 2]);
}

void ColourConsoleAppender::Write(const Record& record) {
  const std::wstring line = TxtFormatter::Format(record);
  std::lock_guard lock(mutex_);
  if (!console_.IsConsole()) {
    console_.WritePlain(line);
    return;
  }
  if (const auto attribute = ColourAttributeFor(record.Severity(), console_.InitialAttribute())) {
    console_.WriteColoured(line, *attribute);
  } else {
    console_.WritePlain(line);
  }
}

ColourConsoleAppender& ConsoleAppender() {
  static ColourConsoleAppender* appender = new ColourConsoleAppender;  // lives until exit
  return *appender;
}

}  // namespace norvex::logging
