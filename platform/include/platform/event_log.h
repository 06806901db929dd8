#pragma once
// Reporting to the system's event log under a source name.
//
// On Windows this is the event log itself (RegisterEventSource,
// ReportEvent, with the category and event id as given). The rest of this
// comment describes the Linux stand-in.
//
// Here the event log is syslog: the source name is the identity, the event
// type selects the priority (error LOG_ERR, warning LOG_WARNING, information
// LOG_INFO), and the category and event id travel in front of the text as
// "[category N, id M] " so that journald keeps them. When the environment
// variable ARVIX_EVENT_LOG_FILE names a file, reports are appended to that
// file instead (one line each: source, type name, category, event id and
// text, separated by tabs; backslash, tab and line feed in the text written
// as \\, \t and \n), so that tests read what a run reported without touching
// the machine's log.
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The Windows event type numbers.
enum class EventType : std::uint16_t { kError = 1, kWarning = 2, kInformation = 4 };

// "error", "warning" or "information".
const char* EventTypeName(EventType type) noexcept;

// An open event source. Move-only; closing happens once, at destruction.
// Report may be called from several threads at once.
class EventLogSource {
 public:
  EventLogSource() noexcept = default;
  // Opens the source. Syslog has one identity per process: the last source
  // opened names every later report.
  explicit EventLogSource(std::wstring_view source_name);
  EventLogSource(EventLogSource&& other) noexcept;
  EventLogSource& operator=(EventLogSource&& other) noexcept;
  EventLogSource(const EventLogSource&) = delete;
  EventLogSource& operator=(const EventLogSource&) = delete;
  ~EventLogSource();

  bool IsOpen() const noexcept { return open_; }
  // Reports one text. Failures are ignored: logging must not stop the caller.
  void Report(EventType type, std::uint16_t category, std::uint32_t event_id,
              std::wstring_view text) const noexcept;

 private:
  void Close() noexcept;
  bool open_ = false;
  std::string source_;
#ifdef _WIN32
  void* handle_ = nullptr;  // RegisterEventSource's handle
#endif
};

}  // namespace platform
