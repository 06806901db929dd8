/*
 * Writes trace events as one JSON array to the file named by ARVIX_TRACE_FILE. Register reads the
 * environment under mutex_, opens the file, writes a metadata record as the first element and sets
 * the level limit and keyword mask. Write filters with IsEnabled, builds each event without the
 * lock, then takes mutex_ only to append it. Unregister, also run by the destructor, zeroes the
 * filters and writes the closing bracket, so the file parses as JSON only after that.
 */
#include "platform/trace.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/process.h"
#include "platform/text.h"

namespace platform {
namespace {

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// Unpadded lower-case hex with a 0x prefix: 255 becomes "0xff".
std::string HexText(std::uint64_t value) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(value));
  return buffer;
}

// CurrentThreadId runs once per thread; later events reuse the thread_local copy.
long CachedThreadId() noexcept {
  static thread_local const long id = CurrentThreadId();
  return id;
}

// Start and stop become a b/e pair; info, and any other value, is written as "i".
const char* PhaseOf(TraceOpcode opcode) {
  switch (opcode) {
    case TraceOpcode::kStart:
      return "b";
    case TraceOpcode::kStop:
      return "e";
    case TraceOpcode::kInfo:
      break;
  }
  return "i";
}

}  // namespace

TraceProvider::TraceProvider(std::string name, std::string guid)
    : name_(std::move(name)), guid_(std::move(guid)) {}

TraceProvider::~TraceProvider() { Unregister(); }

// Returns false only when already registered or when the named file cannot be opened. With no file
// named, it registers disabled and the callback hears (false, 0, 0). Defaults: level 5, all
// keywords.
bool TraceProvider::Register(EnableCallback on_enable) {
  bool enabled = false;
  unsigned level = 5;
  std::uint64_t keywords = ~std::uint64_t{0};
  {
    std::lock_guard lock(mutex_);
    if (registered_) return false;
    registered_ = true;
    const char* path = std::getenv("ARVIX_TRACE_FILE");
    if (path != nullptr && *path != '\0') {
      if (const char* text = std::getenv("ARVIX_TRACE_LEVEL"); text != nullptr && *text != '\0') {
        // Decimal, kept to the low 8 bits; text with no leading digits yields 0.
        level = static_cast<unsigned>(std::strtoul(text, nullptr, 10)) & 0xFFu;
      }
      if (const char* text = std::getenv("ARVIX_TRACE_KEYWORDS"); text != nullptr && *text != '\0') {
        // Parsed as hex, where strtoull accepts a 0x prefix: "0x100000000000" gives 1<<44.
        keywords = std::strtoull(text, nullptr, 16);
      }
      file_ = std::fopen(path, "w");
      if (file_ == nullptr) {
        // Not registered: a later try (with a file that opens) may succeed.
        registered_ = false;
        return false;
      }
      // The provider's traits (its name and id) open the trace as metadata.
      std::string header = "[\n{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":" +
                           std::to_string(CurrentProcessId()) + ",\"args\":{\"name\":";
      AppendJsonString(header, name_);
      header += ",\"provider\":";
      AppendJsonString(header, name_);
      header += ",\"guid\":";
      AppendJsonString(header, guid_);
      header += "}}";
      std::fputs(header.c_str(), file_);
      keywords_.store(keywords, std::memory_order_relaxed);
      // Stored one above the configured level (4 becomes 5), apart from the 0 that CloseFile
      // stores.
      level_limit_.store(level + 1, std::memory_order_relaxed);
      enabled = true;
    }
  }
  // Called after the lock is released; a failed open returned earlier and never reaches it.
  if (on_enable) on_enable(enabled, static_cast<std::uint8_t>(enabled ? level : 0), enabled ? keywords : 0);
  return true;
}

// A second call finds file_ null and only clears the filters again.
void TraceProvider::Unregister() {
  std::lock_guard lock(mutex_);
  registered_ = false;
  CloseFile();
}

bool TraceProvider::IsRegistered() const {
  std::lock_guard lock(mutex_);
  return registered_;
}

// Clears the filters before closing so Write stops at IsEnabled, then ends the array begun by the
// header; Unregister holds mutex_ around it.
void TraceProvider::CloseFile() {
  level_limit_.store(0, std::memory_order_relaxed);
  keywords_.store(0, std::memory_order_relaxed);
  if (file_ != nullptr) {
    std::fputs("\n]\n", file_);
    std::fclose(file_);
    file_ = nullptr;
  }
}

// fetch_add returns the value before the increment, so concurrent callers get distinct ids without
// the lock.
std::uint64_t TraceProvider::NewActivityId() noexcept {
  return next_activity_.fetch_add(1, std::memory_order_relaxed);
}

void TraceProvider::Write(const char* event_name, std::uint8_t level, std::uint64_t keyword,
                          TraceOpcode opcode, std::uint64_t activity_id,
                          std::initializer_list<TraceField> fields) noexcept {
  // Unlocked pre-check; Unregister may still close the file before the lock below is taken.
  if (!IsEnabled(level, keyword)) return;
  try {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // Nanoseconds over 1000.0, printed with three decimals: 1234567 ns becomes 1234.567.
    const auto micros = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 1000.0;
    std::string event = "{\"name\":";
    AppendJsonString(event, event_name);
    event += ",\"cat\":";
    AppendJsonString(event, name_);
    event += ",\"ph\":\"";
    event += PhaseOf(opcode);
    event += "\"";
    char timestamp[48];
    std::snprintf(timestamp, sizeof timestamp, ",\"ts\":%.3f", micros);
    event += timestamp;
    event += ",\"pid\":" + std::to_string(CurrentProcessId());
    event += ",\"tid\":" + std::to_string(CachedThreadId());
    if (opcode == TraceOpcode::kInfo) event += ",\"s\":\"t\"";
    // Zero means no activity, so no id key is written.
    if (activity_id != 0) event += ",\"id\":\"" + HexText(activity_id) + "\"";
    event += ",\"args\":{\"opcode\":" + std::to_string(static_cast<int>(opcode));
    event += ",\"level\":" + std::to_string(level);
    event += ",\"keyword\":\"" + HexText(keyword) + "\"";
    for (const TraceField& field : fields) {
      event += ',';
      AppendJsonString(event, field.name);
      event += ':';
      if (field.is_text) {
        // Wide text is converted to UTF-8 and only then escaped.
        AppendJsonString(event, ToUtf8(field.text));
      } else {
        event += std::to_string(field.number);
      }
    }
    event += "}}";
    // Only the append is locked, so events from concurrent writers never interleave inside a line.
    std::lock_guard lock(mutex_);
    if (file_ == nullptr) return;  // unregistered meanwhile
    // The header is always element zero, so every event can start with a separator.
    std::fputs(",\n", file_);  // the provider's metadata is always first
    std::fputs(event.c_str(), file_);
  } catch (...) {
    // Out of memory: the event is lost.
  }
}

}  // namespace platform
