#pragma once
// The parsers behind ReadEventLog, apart from where their text comes from.
#include <cstddef>
#include <istream>
#include <string>
#include <vector>

#include "platform/event_log_reader.h"

namespace platform::event_log_parse {

// journalctl's "-o json" output, one record per line, in its order.
std::vector<EventLogEntry> JournalJson(const std::string& output);
// The lines of a syslog file that name `source` as their tag, newest first,
// at most `limit`.
std::vector<EventLogEntry> SyslogLines(std::istream& in, const std::string& source, std::size_t limit);

}  // namespace platform::event_log_parse
