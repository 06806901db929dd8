#pragma once
// An event-tracing provider: named events with a level, a keyword mask, an
// opcode (0 single event, 1 activity start, 2 activity stop), an activity id
// and typed fields.
//
// On Windows the provider is an Event Tracing for Windows provider of that
// GUID: a trace session enables it (level and keywords, at any time, the
// callback hearing each change), and each event is written as one string
// event (EventWriteString) of its level and keyword whose text holds the
// event's name, opcode, activity and fields. The rest of this comment
// describes the Linux form.
//
// A consumer enables the provider through the environment when it registers:
//   ARVIX_TRACE_FILE      file that receives the events; unset = disabled
//   ARVIX_TRACE_LEVEL     highest level written (default 5, verbose)
//   ARVIX_TRACE_KEYWORDS  keyword mask in hexadecimal (default all bits)
// Events are written as Chrome trace-event JSON (an array of events, which
// Perfetto and chrome://tracing open): activities as nestable asynchronous
// slices ("b"/"e") keyed by their activity id, single events as instants
// ("i"). The file is complete JSON once the provider is unregistered.
//
// An event is enabled when its level is at most the enabled level and its
// keyword is 0 or shares a bit with the enabled mask. While the provider is
// not enabled, IsEnabled is one comparison of two loaded values and Write
// returns after it. Any thread may write; writes are serialised inside.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>

namespace platform {

enum class TraceOpcode : std::uint8_t { kInfo = 0, kStart = 1, kStop = 2 };

// One named field of an event: a wide string or a signed 64-bit number.
struct TraceField {
  TraceField(const char* field_name, std::wstring_view value) noexcept
      : name(field_name), is_text(true), text(value) {}
  TraceField(const char* field_name, std::int64_t value) noexcept
      : name(field_name), is_text(false), number(value) {}
  const char* name;
  bool is_text;
  std::wstring_view text;
  std::int64_t number = 0;
};

class TraceProvider {
 public:
  // Called at registration with whether a consumer enabled the provider,
  // the enabled level and the keyword mask.
  using EnableCallback = std::function<void(bool enabled, std::uint8_t level, std::uint64_t keywords)>;

  // `name` is the provider's name, `guid` its identifier in registry form
  // ("{XXXXXXXX-...}"). Nothing is registered yet.
  TraceProvider(std::string name, std::string guid);
  ~TraceProvider();
  TraceProvider(const TraceProvider&) = delete;
  TraceProvider& operator=(const TraceProvider&) = delete;

  // Registers the provider; when ARVIX_TRACE_FILE is set, opens (truncates)
  // that file and enables writing. Returns false when already registered or
  // when the file cannot be opened (the provider then stays disabled).
  bool Register(EnableCallback on_enable = {});
  // Stops writing, completes and closes the file. Safe to call when not
  // registered.
  void Unregister();
  bool IsRegistered() const;

  const std::string& Name() const noexcept { return name_; }
  const std::string& Guid() const noexcept { return guid_; }

  bool IsEnabled(std::uint8_t level, std::uint64_t keyword) const noexcept {
    return level < level_limit_.load(std::memory_order_relaxed) &&
           (keyword == 0 || (keyword & keywords_.load(std::memory_order_relaxed)) != 0);
  }

  // A fresh activity id, never 0 and never repeated within the process.
  std::uint64_t NewActivityId() noexcept;

  // Writes one event when it is enabled. `activity_id` 0 means none.
  void Write(const char* event_name, std::uint8_t level, std::uint64_t keyword,
             TraceOpcode opcode, std::uint64_t activity_id,
             std::initializer_list<TraceField> fields) noexcept;

 private:
  void CloseFile();

  const std::string name_;
  const std::string guid_;
  // Enabled level plus one; 0 while disabled, so that no level passes.
  std::atomic<unsigned> level_limit_{0};
  std::atomic<std::uint64_t> keywords_{0};
  std::atomic<std::uint64_t> next_activity_{1};
  mutable std::mutex mutex_;
  bool registered_ = false;
  std::FILE* file_ = nullptr;
#ifdef _WIN32
  // The ETW registration (REGHANDLE) and the callback that hears a
  // session enable or disable the provider.
  std::uint64_t etw_handle_ = 0;
  EnableCallback on_enable_;

 public:
  // Called by the system's enable notification; not for other callers.
  void OnEtwEnable(bool enabled, std::uint8_t level, std::uint64_t keywords) noexcept;
#endif
};

}  // namespace platform
