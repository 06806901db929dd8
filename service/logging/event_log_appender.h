#pragma once
// The event-log appender: each record becomes one report of the source
// "Arvix.drv" with the event type of its severity, the severity number as
// category, event id 0 and the text of MessageOnlyFormatter. The event log
// takes concurrent reports, so this appender has no lock of its own.
#include "logging/core.h"
#include "platform/event_log.h"

namespace norvex::logging {

inline constexpr const wchar_t* kEventLogSourceName = L"Arvix.drv";

// FATAL and ERROR are errors, WARN is a warning, everything else (NONE,
// INFO to DEBUG, numbers outside the scale) is information.
platform::EventType EventTypeFor(int severity) noexcept;

class EventLogAppender final : public Appender {
 public:
  EventLogAppender();
  void Write(const Record& record) override;

 private:
  platform::EventLogSource source_;
};

// The process's one event-log appender, created (source opened) on first use.
// It is destroyed with the process's static objects: it leaves the main
// logger and closes its source then; records written after that are not
// reported.
EventLogAppender& EventAppender();

}  // namespace norvex::logging
