#pragma once
// The parsers behind ReadEventLog, apart from where their text comes from.
#include <cstddef>
#include <deque>
#include <istream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/event_log_reader.h"

namespace platform::event_log_parse {

// The newest `limit` of the entries added in log order, kept while a log of
// any length is read (a long-running machine's log is not held whole).
class NewestEntries {
 public:
  explicit NewestEntries(std::size_t limit) : limit_(limit) {}
  void Add(EventLogEntry entry) {
    if (limit_ == 0) return;
    if (kept_.size() == limit_) kept_.pop_front();
    kept_.push_back(std::move(entry));
  }
  // Newest first.
  std::vector<EventLogEntry> Take() && { return {std::make_move_iterator(kept_.rbegin()), std::make_move_iterator(kept_.rend())}; }

 private:
  std::size_t limit_;
  std::deque<EventLogEntry> kept_;
};

// journalctl's "-o json" output, one record per line, in its order.
std::vector<EventLogEntry> JournalJson(const std::string& output);
// The lines of a syslog file that name `source` as their tag, newest first,
// at most `limit`.
std::vector<EventLogEntry> SyslogLines(std::istream& in, const std::string& source, std::size_t limit);

}  // namespace platform::event_log_parse
