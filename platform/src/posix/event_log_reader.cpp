/*
 * Reads back the reports EventLogSource writes for one source name, newest first and at most limit
 * of them. ReadEventLog reads from one place only: the tab-separated file named by
 * ARVIX_EVENT_LOG_FILE when it is set, otherwise journalctl's JSON output, otherwise
 * /var/log/syslog. The file and syslog readers stream lines through NewestEntries so that only
 * limit entries are held, while journalctl is given the limit directly. All three paths split off
 * the "[category N, id M]" prefix through SplitSyslogText.
 */
#include "platform/event_log_reader.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "event_log_parse.h"
#include "platform/process_runner.h"

namespace platform {
namespace {

std::vector<std::string> Split(const std::string& line, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // n separators give n+1 parts, empty ones included, so "a", tab, tab, "b", tab gives "a", "",
  // "b" and "".
  for (std::size_t at; (at = line.find(separator, start)) != std::string::npos; start = at + 1) {
    parts.push_back(line.substr(start, at - start));
  }
  parts.push_back(line.substr(start));
  return parts;
}

template <typename T>
T Number(std::string_view text) {
  T value = 0;
  // Parse errors are ignored: text with no leading digits, or a value too large for T, leaves 0.
  // Trailing characters end the parse, so "12x" gives 12.
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

std::string Unescaped(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Undoes Escaped from event_log.cpp: backslash-n becomes a newline, backslash-t a tab and two
    // backslashes one. Any other escaped character stands for itself, and a backslash at the very
    // end is kept.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[++i];
    out += next == 't' ? '\t' : next == 'n' ? '\n' : next;
  }
  return out;
}

// "[category N, id M] text", as the syslog form writes each report.
void SplitSyslogText(std::string_view message, EventLogEntry& entry) {
  constexpr std::string_view kCategory = "[category ";
  if (message.substr(0, kCategory.size()) == kCategory) {
    const std::size_t comma = message.find(", id ");
    const std::size_t close = message.find("] ");
    // Example: "[category 3, id 7] buffer late" gives category 3, id 7 and text "buffer late". A
    // message without this prefix becomes the whole text and leaves category and event_id
    // unchanged. The 5 and 2 below are the lengths of ", id " and "] ".
    if (comma != std::string_view::npos && close != std::string_view::npos && comma < close) {
      entry.category = Number<std::uint16_t>(message.substr(kCategory.size(), comma - kCategory.size()));
      entry.event_id = Number<std::uint32_t>(message.substr(comma + 5, close - comma - 5));
      message.remove_prefix(close + 2);
    }
  }
  entry.text = std::string(message);
}

const char* TypeOfPriority(int priority) {
  // Syslog levels 0 to 3 count as errors, 4 as a warning and 5 upward as information.
  if (priority <= 3) return "error";
  if (priority == 4) return "warning";
  return "information";
}

std::vector<EventLogEntry> FromFile(const std::string& file, const std::string& source, std::size_t limit,
                                    std::string* error) {
  std::ifstream in(file);
  if (!in) {
    // No report yet: the file is made by the first one.
    if (::access(file.c_str(), F_OK) != 0) return {};
    if (error != nullptr) *error = "cannot read " + file;
    return {};
  }
  event_log_parse::NewestEntries entries(limit);
  for (std::string line; std::getline(in, line);) {
    const std::vector<std::string> fields = Split(line, '\t');
    // Lines from other sources or with fewer than five fields are skipped, and fields after the
    // fifth are ignored. The text field holds no raw tab, because Escaped writes tabs as escapes.
    if (fields.size() < 5 || fields[0] != source) continue;
    EventLogEntry entry;
    entry.type = fields[1];
    entry.category = Number<std::uint16_t>(fields[2]);
    entry.event_id = Number<std::uint32_t>(fields[3]);
    entry.text = Unescaped(fields[4]);
    entries.Add(std::move(entry));
  }
  return std::move(entries).Take();
}

std::string LocalTime(long long microseconds) {
  // Microseconds since the epoch are cut to whole seconds, so 1,500,000,999,999 becomes 1,500,000.
  const std::time_t seconds = static_cast<std::time_t>(microseconds / 1000000);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

std::optional<std::vector<EventLogEntry>> FromJournal(const std::string& source, std::size_t limit) {
  std::string journalctl;
  for (const char* candidate : {"/usr/bin/journalctl", "/bin/journalctl"}) {
    if (::access(candidate, X_OK) == 0) {
      journalctl = candidate;
      break;
    }
  }
  // Returning nullopt here, or on a nonzero exit below, makes ReadEventLog fall back to the syslog
  // file.
  if (journalctl.empty()) return std::nullopt;
  // --all: without it a message longer than 4096 bytes comes as null.
  const RunResult run = RunProgram({journalctl, "--no-pager", "-q", "--all", "-t", source, "-r", "-o", "json", "-n",
                                    std::to_string(limit)},
                                   {}, std::chrono::seconds(20));
  if (run.exit_code != 0) return std::nullopt;
  return event_log_parse::JournalJson(run.output);
}

std::vector<EventLogEntry> FromSyslog(const std::string& source, std::size_t limit, std::string* error) {
  std::ifstream in("/var/log/syslog");
  if (!in) {
    if (error != nullptr) *error = "no event log to read: neither journalctl nor /var/log/syslog";
    return {};
  }
  return event_log_parse::SyslogLines(in, source, limit);
}

}  // namespace

std::vector<EventLogEntry> ReadEventLog(const std::string& source, std::size_t limit, std::string* error) {
  if (const char* file = std::getenv("ARVIX_EVENT_LOG_FILE"); file != nullptr && *file != '\0') {
    return FromFile(file, source, limit, error);
  }
  // An empty but successful journal result is returned as it is; syslog is read only when
  // journalctl is missing or fails.
  if (std::optional<std::vector<EventLogEntry>> journal = FromJournal(source, limit)) return std::move(*journal);
  return FromSyslog(source, limit, error);
}


namespace event_log_parse {

namespace {

// A field of journalctl's JSON output: a string; the bytes of a field that
// holds control characters or text that is not UTF-8, as an array of
// numbers; or, for a field that appears more than once, an array of such
// values (joined here by newlines). Nullopt for anything else (null: a
// field too long to be shown).
std::optional<std::string> JournalField(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (!value.is_array() || value.empty()) return std::nullopt;
  if (value.front().is_number_unsigned()) {
    std::string bytes;
    for (const nlohmann::json& byte : value) {
      // A byte array may hold only unsigned numbers up to 255, and a single bad element rejects
      // the whole field. [104, 105] gives "hi".
      if (!byte.is_number_unsigned() || byte.get<unsigned>() > 255) return std::nullopt;
      bytes += static_cast<char>(byte.get<unsigned>());
    }
    return bytes;
  }
  std::string joined;
  for (const nlohmann::json& element : value) {
    // Nesting goes one level deep: an element that is itself an array must be bytes. A field
    // repeated as ["a", "b"] gives "a", a newline, then "b".
    if (element.is_array() && !element.empty() && !element.front().is_number_unsigned()) return std::nullopt;
    const std::optional<std::string> part = JournalField(element);
    if (!part) return std::nullopt;
    if (!joined.empty()) joined += '\n';
    joined += *part;
  }
  return joined;
}

}  // namespace

std::vector<EventLogEntry> JournalJson(const std::string& output) {
  std::vector<EventLogEntry> entries;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    // Parsing without exceptions turns a malformed line into a discarded value, which fails
    // is_object and is skipped.
    const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
    if (!record.is_object()) continue;
    const auto field = record.find("MESSAGE");
    if (field == record.end()) continue;
    const std::optional<std::string> message = JournalField(*field);
    if (!message) continue;
    EventLogEntry entry;
    if (const auto stamp = record.find("__REALTIME_TIMESTAMP"); stamp != record.end() && stamp->is_string()) {
      entry.time = LocalTime(Number<long long>(stamp->get<std::string>()));
    }
    int priority = 6;
    if (const auto p = record.find("PRIORITY"); p != record.end() && p->is_string()) {
      priority = Number<int>(p->get<std::string>());
    }
    entry.type = TypeOfPriority(priority);
    SplitSyslogText(*message, entry);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<EventLogEntry> SyslogLines(std::istream& in, const std::string& source, std::size_t limit) {
  NewestEntries entries(limit);
  for (std::string line; std::getline(in, line);) {
    // "<time> <host> <tag>[<pid>]: <text>" or "<time> <host> <tag>: <text>":
    // the tag is the word before the first ": ".
    const std::size_t tag_end = line.find(": ");
    if (tag_end == std::string::npos) continue;
    // Example: in "<time> host tag[42]: text" the space before the tag gives tag_start, and the
    // tag is cut to "tag". The space before "host" marks where the time ends.
    const std::size_t tag_start = line.rfind(' ', tag_end);
    // A tag at the very start of a line leaves no room for time and host. Skipping it also keeps
    // tag_start - 1 below from wrapping around.
    if (tag_start == std::string::npos || tag_start == 0) continue;
    std::string_view tag = std::string_view(line).substr(tag_start + 1, tag_end - tag_start - 1);
    if (const std::size_t pid = tag.find('['); pid != std::string_view::npos && tag.back() == ']') {
      tag = tag.substr(0, pid);
    }
    if (tag != source) continue;
    const std::size_t host = line.rfind(' ', tag_start - 1);
    EventLogEntry entry;
    entry.time = host == std::string::npos ? std::string() : line.substr(0, host);
    // These lines carry no priority, so every entry is information.
    entry.type = "information";
    SplitSyslogText(std::string_view(line).substr(tag_end + 2), entry);
    entries.Add(std::move(entry));
  }
  return std::move(entries).Take();
}

}  // namespace event_log_parse

}  // namespace platform
