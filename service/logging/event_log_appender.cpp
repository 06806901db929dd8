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

namespace {

// Owns the process's event-log appender. At exit it first takes the appender
// out of the main logger (under the logger's lock, so no write is still
// inside it and none can reach it later), then the appender closes its
// source. The main logger itself is never destroyed, so it is still there.
class EventAppenderOwner {
 public:
  ~EventAppenderOwner() { MainLoggerObject().RemoveAppender(&appender_); }
  EventLogAppender& Appender() noexcept { return appender_; }

 private:
  EventLogAppender appender_;
};

}  // namespace

EventLogAppender& EventAppender() {
  static EventAppenderOwner owner;
  return owner.Appender();
}

}  // namespace norvex::logging
