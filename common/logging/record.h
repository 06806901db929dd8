#pragma once
// One log record: severity, time, thread, source position and a message
// that is built in place by stream operators.
//
// The message starts in a fixed-capacity wide buffer inside the record. What
// happens to text beyond that capacity depends on the logger the record is
// meant for:
//  - records for the asynchronous logger (audio threads) never allocate: the
//    message keeps its head and its last kCutTail characters with kCutMarker
//    between them, so the end of a long message (which usually names the
//    instance or the error code) survives, and the cut is visible;
//  - every other record moves its message to the heap and keeps it whole;
//    only if that allocation fails is it cut like an asynchronous one.
// Records are made on the writer's stack by the NLOG macros and handed to a
// logger in the same statement. A record is used by one thread at a time.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>


namespace arvix::logging {

inline constexpr int kMainLogger = 0;
inline constexpr int kAsyncLogger = 1;
inline constexpr int kLoggerInstances = 2;
// The main logger's maximum severity until a program sets its own.
inline constexpr int kDefaultMaxSeverity = 4;

// Wall-clock time of a record: seconds since the Unix epoch and milliseconds.
struct RecordTime {
  std::int64_t seconds = 0;
  std::uint16_t milliseconds = 0;
};

// Formats an unsigned value as lower-case hexadecimal digits, zero-padded
// to `width` digits, without a prefix: `<< L"0x" << Hex(code, 8)`.
struct Hex {
  explicit Hex(std::uint64_t v, int w = 0) : value(v), width(w) {}
  std::uint64_t value;
  int width;
};

class Record {
 public:
  // Wide characters held inside the record, and the most a message for the
  // asynchronous logger keeps.
  static constexpr std::size_t kMessageCapacity = 512;
  // Stands between the head and the tail of a cut message.
  static constexpr std::wstring_view kCutMarker = L"\u2026[cut]\u2026";
  // Characters of a cut message's end that are kept after the marker.
  static constexpr std::size_t kCutTail = 128;
  static constexpr std::size_t kCutHead = kMessageCapacity - kCutMarker.size() - kCutTail;

  // Captures the current time and the calling thread's id.
  Record(int severity, const char* function, int line, const char* file, int instance) noexcept;
  // A record whose message is `text` itself, referenced and not copied (so
  // not cut to the capacity either); it must outlive the record, and the
  // record takes no further stream input. For long texts from elsewhere,
  // such as the processing library's messages.
  Record(int severity, const char* function, int line, const char* file, int instance,
         std::wstring_view text) noexcept;
  // The same with a severity from a program's own scale enumeration.
  template <typename E>
    requires std::is_enum_v<E>
  Record(E severity, const char* function, int line, const char* file, int instance) noexcept
      : Record(static_cast<int>(severity), function, line, file, instance) {}
  template <typename E>
    requires std::is_enum_v<E>
  Record(E severity, const char* function, int line, const char* file, int instance,
         std::wstring_view text) noexcept
      : Record(static_cast<int>(severity), function, line, file, instance, text) {}
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;

  // The record itself, as an lvalue, so that a temporary can be streamed to.
  Record& ref() noexcept { return *this; }

  int Severity() const noexcept { return severity_; }
  RecordTime Time() const noexcept { return time_; }
  long ThreadId() const noexcept { return thread_id_; }
  int Line() const noexcept { return line_; }
  const char* File() const noexcept { return file_; }
  const char* Function() const noexcept { return function_; }
  int Instance() const noexcept { return instance_; }
  const void* Object() const noexcept { return nullptr; }
  std::wstring_view Message() const noexcept {
    if (spilled_) return spill_;
    return {external_ != nullptr ? external_ : message_, length_};
  }
  // True when the message was cut (see kCutMarker).
  bool Truncated() const noexcept { return truncated_; }

  Record& operator<<(std::wstring_view text) noexcept;
  Record& operator<<(const wchar_t* text) noexcept;
  Record& operator<<(wchar_t c) noexcept;
  // Narrow text is UTF-8; invalid sequences become U+FFFD.
  Record& operator<<(std::string_view utf8) noexcept;
  Record& operator<<(const char* utf8) noexcept;
  Record& operator<<(char c) noexcept;
  Record& operator<<(bool value) noexcept;  // 1 or 0, as a standard stream does
  Record& operator<<(double value) noexcept;  // six significant digits
  Record& operator<<(float value) noexcept { return *this << static_cast<double>(value); }
  Record& operator<<(const void* pointer) noexcept;  // 0x-prefixed hexadecimal
  Record& operator<<(Hex hex) noexcept;

  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, wchar_t>)
  Record& operator<<(T value) noexcept {
    if constexpr (std::is_signed_v<T>) {
      AppendSigned(static_cast<long long>(value));
    } else {
      AppendUnsigned(static_cast<unsigned long long>(value));
    }
    return *this;
  }

  // Enumerations print their number.
  template <typename E>
    requires std::is_enum_v<E>
  Record& operator<<(E value) noexcept {
    return *this << static_cast<std::underlying_type_t<E>>(value);
  }

 protected:
  // For records rebuilt from a stored snapshot (see ReplayRecord).
  Record(int severity, RecordTime time, long thread_id, int line, const char* file,
         const char* function, int instance, std::wstring_view message) noexcept;

 private:
  template <typename Char>
  void AppendChars(const Char* text, std::size_t count) noexcept;
  template <typename Char>
  bool Spill(const Char* text, std::size_t count) noexcept;
  template <typename Char>
  void Cut(const Char* text, std::size_t count) noexcept;
  void Append(const wchar_t* text, std::size_t count) noexcept;
  void AppendAscii(const char* text, std::size_t count) noexcept;
  void AppendSigned(long long value) noexcept;
  void AppendUnsigned(unsigned long long value) noexcept;

  int severity_;
  int line_;
  int instance_;
  bool truncated_ = false;
  bool spilled_ = false;
  RecordTime time_;
  long thread_id_;
  const char* file_;
  const char* function_;
  std::size_t length_ = 0;
  const wchar_t* external_ = nullptr;
  // The whole message once it outgrew message_ (not for asynchronous records).
  std::wstring spill_;
  // Left uninitialised on purpose: only the first length_ characters count.
  wchar_t message_[kMessageCapacity];
};

// Copies `text` into `out` (room for Record::kMessageCapacity characters),
// cut like an asynchronous record's message when it is longer. Returns the
// number of characters written. Never allocates.
std::size_t CopyBounded(std::wstring_view text, wchar_t* out) noexcept;

}  // namespace arvix::logging
