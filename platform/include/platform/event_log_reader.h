#pragma once
// Reading back what a source reported to the event log (event_log.h), for
// the manager's view of its service's events.
//
// Linux: when ARVIX_EVENT_LOG_FILE names a file, the entries are that
// file's lines of the source; otherwise the journal's entries with the
// source as syslog identifier (journalctl, run without a shell, when it is
// installed), else the lines of /var/log/syslog that name the source.
//
// Any thread. Nothing throws; a log that cannot be read gives no entries
// and an error text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct EventLogEntry {
  std::string time;   // as the log gives it (local time); empty when the log keeps none
  std::string type;   // "error", "warning" or "information"
  std::uint16_t category = 0;
  std::uint32_t event_id = 0;
  std::string text;
};

// The newest `limit` entries of `source`, newest first. `error` is set when
// no log could be read (no entries is not an error).
std::vector<EventLogEntry> ReadEventLog(const std::string& source, std::size_t limit, std::string* error = nullptr);

}  // namespace platform
