/*
 * Builds a Record's message through stream operators that turn wide text, UTF-8, numbers and hex
 * into wide characters, all funnelled into AppendChars. Text fits in the inline buffer while it
 * can; past the capacity, a main-logger record moves the message to the heap string (Spill), while
 * an asynchronous record, or one whose allocation failed, enters cut mode, where Cut keeps a fixed
 * head, the marker and a sliding tail of the last kCutTail characters. A record built over
 * external text ignores every later append. CopyBounded gives a plain view the same head, marker
 * and tail shape without a record.
 */
#include "common/logging/record.h"

#include <algorithm>
#include <charconv>
#include <chrono>

#include "platform/process.h"

namespace arvix::logging {
namespace {

// The kernel thread id costs a system call; every thread asks once.
long CachedThreadId() noexcept {
  // The thread_local static is initialised on each thread's first call, so the system call runs
  // once per thread.
  static thread_local const long id = platform::CurrentThreadId();
  return id;
}

RecordTime Now() noexcept {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  RecordTime time;
  // Example: ms = 1234 gives 1 s and 234 ms; ms = -1500 gives -1 s and a non-zero remainder, so
  // the branch below yields -2 s and 500 ms, still -1.5 s.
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

Record::Record(int severity, const char* function, int line, const char* file,
               int instance) noexcept
    : severity_(severity),
      line_(line),
      instance_(instance),
      time_(Now()),
      thread_id_(CachedThreadId()),
      file_(file),
      function_(function) {}

Record::Record(int severity, const char* function, int line, const char* file,
               int instance, std::wstring_view text) noexcept
    : Record(severity, function, line, file, instance) {
  // With external_ set, Message returns this view and AppendChars returns at once, so stream input
  // is dropped.
  external_ = text.data();
  length_ = text.size();
}

Record::Record(int severity, RecordTime time, long thread_id, int line, const char* file,
               const char* function, int instance, std::wstring_view message) noexcept
    : severity_(severity),
      line_(line),
      instance_(instance),
      time_(time),
      thread_id_(thread_id),
      file_(file),
      function_(function) {
  // Goes through Append, so a rebuilt message obeys the same capacity rules as the instance it
  // names.
  Append(message.data(), message.size());
}

template <typename Char>
void Record::AppendChars(const Char* text, std::size_t count) noexcept {
  if (external_ != nullptr || count == 0) return;
  if (spilled_) {
    if (!Spill(text, count)) truncated_ = true;  // out of memory: the rest is lost
    return;
  }
  if (truncated_) {
    Cut(text, count);
    return;
  }
  // In the buffer path length_ never exceeds kMessageCapacity, so this subtraction cannot wrap.
  if (count <= kMessageCapacity - length_) {
    for (std::size_t i = 0; i < count; ++i) message_[length_ + i] = static_cast<wchar_t>(text[i]);
    length_ += count;
    return;
  }
  // Only non-asynchronous records try the heap; asynchronous records, and those whose allocation
  // failed, fall through to cutting.
  if (instance_ != kAsyncLogger && Spill(text, count)) return;
  // Keep the head, then let the tail slide behind the marker: what stands
  // beyond the head so far becomes the start of the tail.
  wchar_t beyond_head[kMessageCapacity - kCutHead];
  // kCutHead is 512 - 7 - 128 = 377. Example: with length_ = 500, characters 377..499 are saved,
  // the marker takes 377..383, length_ becomes 384, and the saved 123 then the new text go to the
  // tail.
  const std::size_t beyond = length_ > kCutHead ? length_ - kCutHead : 0;
  std::copy_n(message_ + kCutHead, beyond, beyond_head);
  // When length_ is below the head, new text fills it first; count exceeds 512 - length_, so it
  // always lasts until the head is full.
  for (std::size_t i = length_; i < kCutHead; ++i) {  // fill the head first
    message_[i] = static_cast<wchar_t>(*text++);
    --count;
  }
  std::copy(kCutMarker.begin(), kCutMarker.end(), message_ + kCutHead);
  length_ = kCutHead + kCutMarker.size();
  truncated_ = true;
  Cut(beyond_head, beyond);
  Cut(text, count);
}

// Appends to the tail of a cut message, dropping from the tail's start.
template <typename Char>
void Record::Cut(const Char* text, std::size_t count) noexcept {
  wchar_t* const tail = message_ + kCutHead + kCutMarker.size();
  std::size_t tail_length = length_ - kCutHead - kCutMarker.size();
  // A piece of at least kCutTail characters replaces the whole tail with its own last kCutTail
  // characters.
  if (count >= kCutTail) {
    text += count - kCutTail;
    count = kCutTail;
    tail_length = 0;
  }
  // Example: a full tail of 128 and count = 10 keep the last 118 old characters, shift them to the
  // tail's start and append the 10, so the length stays 512.
  const std::size_t keep = std::min(tail_length, kCutTail - count);
  std::copy_n(tail + tail_length - keep, keep, tail);
  for (std::size_t i = 0; i < count; ++i) tail[keep + i] = static_cast<wchar_t>(text[i]);
  length_ = kCutHead + kCutMarker.size() + keep + count;
}

// Moves the message to the heap (once) and appends there; false when the
// allocation fails, and the message is then as it was.
template <typename Char>
bool Record::Spill(const Char* text, std::size_t count) noexcept {
  try {
    if (!spilled_) {
      // The first move reserves twice the needed size to leave room for later appends.
      spill_.reserve(2 * (length_ + count));
      spill_.assign(message_, length_);
    }
    // After this reserve the push_backs do not reallocate, so a failure can only come from a
    // reserve, before any character is added.
    spill_.reserve(spill_.size() + count);
    for (std::size_t i = 0; i < count; ++i) spill_.push_back(static_cast<wchar_t>(text[i]));
    spilled_ = true;
    return true;
  } catch (...) {
    // Clearing a first, failed spill leaves the inline buffer as the message.
    if (!spilled_) spill_.clear();
    return false;
  }
}

void Record::Append(const wchar_t* text, std::size_t count) noexcept { AppendChars(text, count); }

void Record::AppendAscii(const char* text, std::size_t count) noexcept { AppendChars(text, count); }

void Record::AppendSigned(long long value) noexcept {
  // 24 characters hold any 64-bit value, sign included (at most 20).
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
  while (p < end) {
    char32_t code = *p;
    int extra = 0;
    char32_t minimum = 0;
    // The lead byte sets the count of continuation bytes and the smallest code point that count
    // may encode, so overlong forms are rejected; a stray continuation byte or a lead of 0xF8 and
    // above becomes U+FFFD and consumes one byte.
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
    // Stops at the first byte that is not a continuation byte, which is left to be decoded next.
    while (taken < extra && p < end && (*p & 0xC0) == 0x80) {
      code = (code << 6) | (*p & 0x3F);
      ++p;
      ++taken;
    }
    // Example: C0 AF decodes to 0x2F, below the 0x80 minimum, so U+FFFD; a truncated sequence also
    // gives one U+FFFD.
    if (taken < extra || code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      *this << kReplacement;
      continue;
    }
    if constexpr (sizeof(wchar_t) == 2) {
      // Example: U+1F3B5 becomes 0xF3B5, giving the pair D83C DFB5.
      if (code >= 0x10000) {
        code -= 0x10000;
        const wchar_t pair[2] = {static_cast<wchar_t>(0xD800 + (code >> 10)),
                                 static_cast<wchar_t>(0xDC00 + (code & 0x3FF))};
        Append(pair, 2);
        continue;
      }
    }
    *this << static_cast<wchar_t>(code);
  }
  return *this;
}

Record& Record::operator<<(const char* utf8) noexcept {
  if (utf8 == nullptr) return *this << L"(null)";
  return *this << std::string_view(utf8);
}

// A single byte goes through the UTF-8 decoder, so any byte of 0x80 or more alone becomes U+FFFD.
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
  // Zeros are added until the width is reached, at most 16: Hex(0xA, 4) gives "000a", and a width
  // below the digit count adds none.
  for (int pad = count; pad < hex.width && pad < 16; ++pad) *this << L'0';
  AppendAscii(digits, static_cast<std::size_t>(count));
  return *this;
}

std::size_t CopyBounded(std::wstring_view text, wchar_t* out) noexcept {
  if (text.size() <= Record::kMessageCapacity) {
    std::copy(text.begin(), text.end(), out);
    return text.size();
  }
  // A longer text yields 377 head characters, the 7-character marker and the last 128, exactly the
  // capacity.
  out = std::copy_n(text.begin(), Record::kCutHead, out);
  out = std::copy(Record::kCutMarker.begin(), Record::kCutMarker.end(), out);
  std::copy(text.end() - Record::kCutTail, text.end(), out);
  return Record::kMessageCapacity;
}

}  // namespace arvix::logging
