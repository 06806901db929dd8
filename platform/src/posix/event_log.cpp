#include "platform/event_log.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include "platform/text.h"

namespace platform {
namespace {

// openlog keeps the pointer it is given, so the identity must outlive every
// report; sources opened in one process share it.
std::mutex g_identity_mutex;
std::string* g_identity = new std::string;  // never freed: syslog may use it at exit
std::atomic<int> g_open_sources{0};

int PriorityOf(EventType type) {
  switch (type) {
    case EventType::kError:
      return LOG_ERR;
    case EventType::kWarning:
      return LOG_WARNING;
    case EventType::kInformation:
      break;
  }
  return LOG_INFO;
}

std::string Escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  return out;
}

void AppendLine(const char* path, const std::string& line) {
  // One write of the whole line to a file opened for appending keeps lines
  // from concurrent writers (and processes) whole.
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string_view rest(line);
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  ::close(fd);
}

}  // namespace

const char* EventTypeName(EventType type) noexcept {
  switch (type) {
    case EventType::kError:
      return "error";
    case EventType::kWarning:
      return "warning";
    case EventType::kInformation:
      break;
  }
  return "information";
}

EventLogSource::EventLogSource(std::wstring_view source_name)
    : open_(true), source_(ToUtf8(source_name)) {
  std::lock_guard lock(g_identity_mutex);
  if (g_open_sources.fetch_add(1) == 0 || *g_identity != source_) {
    // The identity string is only replaced while syslog is closed, so that
    // syslog never reads it half-written.
    ::closelog();
    *g_identity = source_;
    ::openlog(g_identity->c_str(), LOG_PID | LOG_NDELAY, LOG_USER);
  }
}

EventLogSource::EventLogSource(EventLogSource&& other) noexcept
    : open_(std::exchange(other.open_, false)), source_(std::move(other.source_)) {}

EventLogSource& EventLogSource::operator=(EventLogSource&& other) noexcept {
  if (this != &other) {
    Close();
    open_ = std::exchange(other.open_, false);
    source_ = std::move(other.source_);
  }
  return *this;
}

EventLogSource::~EventLogSource() { Close(); }

void EventLogSource::Close() noexcept {
  if (!open_) return;
  open_ = false;
  std::lock_guard lock(g_identity_mutex);
  if (g_open_sources.fetch_sub(1) == 1) ::closelog();
}

void EventLogSource::Report(EventType type, std::uint16_t category, std::uint32_t event_id,
                            std::wstring_view text) const noexcept {
  if (!open_) return;
  try {
    const std::string utf8 = ToUtf8(text);
    if (const char* file = std::getenv("ARVIX_EVENT_LOG_FILE"); file != nullptr && *file != '\0') {
      AppendLine(file, source_ + "\t" + EventTypeName(type) + "\t" + std::to_string(category) +
                           "\t" + std::to_string(event_id) + "\t" + Escaped(utf8) + "\n");
      return;
    }
    std::string_view body(utf8);
    if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
    ::syslog(PriorityOf(type), "[category %u, id %u] %.*s", static_cast<unsigned>(category),
             static_cast<unsigned>(event_id), static_cast<int>(body.size()), body.data());
  } catch (...) {
    // Out of memory while converting: the report is lost.
  }
}

}  // namespace platform
