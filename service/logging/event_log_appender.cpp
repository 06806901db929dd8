#include "logging/event_log_appender.h"

#include "logging/formatters.h"

namespace norvex::logging {

platform::EventType EventTypeFor(int severity) noexcept {
  switch (severity) {
    case static_cast<int>(LogSeverity::kFatal):
    case static_cast<int>(LogSeverity::kError):
      return platform::EventType::kError;
    case static_cast<int>(LogSeverity::kWarn):
      return platform::EventType::kWarning;
    default:
      return platform::EventType::kInformation;
  }
}

EventLogAppender::EventLogAppender() : source_(kEventLogSourceName) {}

void EventLogAppender::Write(const Record& record) {
  source_.Report(EventTypeFor(record.Severity()), static_cast<std::uint16_t>(record.Severity()), 0,
                 MessageOnlyFormatter::Format(record));
}

EventLogAppender& EventAppender() {
  // Lives until exit; the source is closed when the process ends.
  static EventLogAppender* appender = new EventLogAppender;
  return *appender;
}

}  // namespace norvex::logging
