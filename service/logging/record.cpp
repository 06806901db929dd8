/*
 * Builds one log record. Severity, source location, instance, wall-clock time and thread id are
 * captured at construction, and the stream operators fill the message into a fixed wide buffer of
 * kMessageCapacity characters. Every text and number operator funnels into AppendChars, which
 * copies only what still fits and sets truncated_ when input is cut, so no operator allocates or
 * writes past the buffer. Narrow text is decoded as UTF-8 on the fly. A record built over external
 * text references that text and ignores later appends.
 */
#include "logging/record.h"

#include <chrono>
#include <charconv>

#include "platform/process.h"

namespace norvex::logging {
namespace {

// The kernel thread id costs a system call; every thread asks once.
long CachedThreadId() noexcept {
  // Initialised only on each thread's first call; later calls just read the cached value.
  static thread_local const long id = platform::CurrentThreadId();
  return id;
}

RecordTime Now() noexcept {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  RecordTime time;
  // Division truncates toward zero, so a negative count needs the correction below; e.g. ms =
  // -1500 gives -1 s and -500 ms, which is corrected to -2 s and 500 ms.
  time.seconds = ms / 1000;
  time.milliseconds = static_cast<std::uint16_t>(ms % 1000);
  if (ms < 0 && time.milliseconds != 0) {  // before 1970: keep milliseconds positive
    time.seconds -= 1;
    time.milliseconds = static_cast<std::uint16_t>(1000 + ms % 1000);
  }
  return time;
}

constexpr wchar_t kReplacement = 0xFFFD;

}  // namespace

Record::Record(LogSeverity severity, const char* function, int line, const char* file,
               int instance) noexcept
    : severity_(static_cast<int>(severity)),
      line_(line),
      instance_(instance),
      time_(Now()),
      thread_id_(CachedThreadId()),
      file_(file),
      function_(function) {}

Record::Record(LogSeverity severity, const char* function, int line, const char* file,
               int instance, std::wstring_view text) noexcept
    : Record(severity, function, line, file, instance) {
  // Only the pointer and size are kept, so the caller's text must stay alive while the record is
  // used; with external_ set, AppendChars ignores every later append.
  external_ = text.data();
  length_ = text.size();
}

// Time and thread id are taken as given instead of being read from the clock and the cache; the
// message is copied, so it is cut at capacity.
Record::Record(int severity, RecordTime time, long thread_id, int line, const char* file,
               const char* function, int instance, std::wstring_view message) noexcept
    : severity_(severity),
      line_(line),
      instance_(instance),
      time_(time),
      thread_id_(thread_id),
      file_(file),
      function_(function) {
  Append(message.data(), message.size());
}

// Copies up to the remaining capacity, widening narrow ASCII characters.
template <typename Char>
void Record::AppendChars(const Char* text, std::size_t count) noexcept {
  if (external_ != nullptr) return;
  const std::size_t room = kMessageCapacity - length_;
  // Only input that does not fit marks truncation, so filling exactly to capacity leaves
  // truncated_ false.
  if (count > room) {
    count = room;
    truncated_ = true;
  }
  for (std::size_t i = 0; i < count; ++i) message_[length_ + i] = static_cast<wchar_t>(text[i]);
  length_ += count;
}

void Record::Append(const wchar_t* text, std::size_t count) noexcept { AppendChars(text, count); }

void Record::AppendAscii(const char* text, std::size_t count) noexcept { AppendChars(text, count); }

void Record::AppendSigned(long long value) noexcept {
  // 24 characters hold any 64-bit value with its sign, which needs at most 20.
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  AppendAscii(digits, static_cast<std::size_t>(result.ptr - digits));
}

void Record::AppendUnsigned(unsigned long long value) noexcept {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  AppendAscii(digits, static_cast<std::size_t>(result.ptr - digits));
}

Record& Record::operator<<(std::wstring_view text) noexcept {
  Append(text.data(), text.size());
  return *this;
}

Record& Record::operator<<(const wchar_t* text) noexcept {
  if (text == nullptr) return *this << L"(null)";
  return *this << std::wstring_view(text);
}

Record& Record::operator<<(wchar_t c) noexcept {
  Append(&c, 1);
  return *this;
}

Record& Record::operator<<(std::string_view utf8) noexcept {
  // Decodes in place instead of through a converted string, so that narrow
  // text costs no allocation either.
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const auto* end = p + utf8.size();
  // Stops as soon as a write was cut, leaving the remaining bytes for the check after the loop.
  while (p < end && !truncated_) {
    char32_t code = *p;
    int extra = 0;
    char32_t minimum = 0;
    if (code < 0x80) {
      extra = 0;
    } else if ((code & 0xE0) == 0xC0) {
      extra = 1, code &= 0x1F, minimum = 0x80;
    } else if ((code & 0xF0) == 0xE0) {
      extra = 2, code &= 0x0F, minimum = 0x800;
    } else if ((code & 0xF8) == 0xF0) {
      extra = 3, code &= 0x07, minimum = 0x10000;
    } else {
      *this << kReplacement;
      ++p;
      continue;
    }
    ++p;
    int taken = 0;
    // A byte that is not a continuation ends the sequence without being consumed, so it is decoded
    // again as a new lead byte.
    while (taken < extra && p < end && (*p & 0xC0) == 0x80) {
      code = (code << 6) | (*p & 0x3F);
      ++p;
      ++taken;
    }
    // Rejects short, overlong, out-of-range and surrogate sequences; e.g. C0 AF decodes to 0x2F,
    // which is below the 0x80 minimum, so both bytes give one U+FFFD.
    if (taken < extra || code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      *this << kReplacement;
      continue;
    }
    if constexpr (sizeof(wchar_t) == 2) {
      if (code >= 0x10000) {
        // E.g. U+1F3B5 becomes 0xF3B5 here, which gives the pair D83C DFB5.
        code -= 0x10000;
        const wchar_t pair[2] = {static_cast<wchar_t>(0xD800 + (code >> 10)),
                                 static_cast<wchar_t>(0xDC00 + (code & 0x3FF))};
        // Writing half a pair would leave an unpaired surrogate, so the record is cut before the
        // pair instead.
        if (kMessageCapacity - length_ < 2) {
          truncated_ = true;
          break;
        }
        Append(pair, 2);
        continue;
      }
    }
    *this << static_cast<wchar_t>(code);
  }
  // Set when the loop left bytes undecoded because an earlier write was cut.
  if (p < end) truncated_ = true;
  return *this;
}

Record& Record::operator<<(const char* utf8) noexcept {
  if (utf8 == nullptr) return *this << L"(null)";
  return *this << std::string_view(utf8);
}

Record& Record::operator<<(char c) noexcept { return *this << std::string_view(&c, 1); }

Record& Record::operator<<(bool value) noexcept { return *this << (value ? L'1' : L'0'); }

Record& Record::operator<<(double value) noexcept {
  char digits[32];
  const auto result =
      std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 6);
  AppendAscii(digits, static_cast<std::size_t>(result.ptr - digits));
  return *this;
}

Record& Record::operator<<(const void* pointer) noexcept {
  return *this << L"0x" << Hex(reinterpret_cast<std::uintptr_t>(pointer));
}

Record& Record::operator<<(Hex hex) noexcept {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, hex.value, 16);
  const int count = static_cast<int>(result.ptr - digits);
  // Zeros pad up to the width, never beyond 16 digits; e.g. Hex(0xA, 4) has one digit and gets
  // three zeros, giving 000a.
  for (int pad = count; pad < hex.width && pad < 16; ++pad) *this << L'0';
  AppendAscii(digits, static_cast<std::size_t>(count));
  return *this;
}

}  // namespace norvex::logging
