#include "logging/formatters.h"

#include <ctime>
#include <cwchar>
#include <mutex>

#include "logging/thread_name.h"

namespace norvex::logging {

namespace {
void AppendThreadPrefix(std::wstring& text, std::wstring_view thread_name) {
  text += L'[';
  text += thread_name;
  text += L"] ";
}
}  // namespace

LocalTime ToLocalTime(RecordTime time) {
  // std::localtime shares one result buffer between all callers.
  static std::mutex mutex;
  const std::time_t seconds = static_cast<std::time_t>(time.seconds);
  LocalTime local;
  std::lock_guard lock(mutex);
  if (const std::tm* tm = std::localtime(&seconds); tm != nullptr) {
    local.year = tm->tm_year + 1900;
    local.month = tm->tm_mon + 1;
    local.day = tm->tm_mday;
    local.hour = tm->tm_hour;
    local.minute = tm->tm_min;
    local.second = tm->tm_sec;
  }
  local.millisecond = time.milliseconds;
  return local;
}

std::wstring FormatTxtLine(const LocalTime& time, int severity, std::wstring_view thread_name,
                           std::wstring_view message) {
  wchar_t head[64];
  const int length = std::swprintf(head, sizeof head / sizeof head[0],
                                   L"%d-%02d-%02d %02d:%02d:%02d.%03d %-5ls ", time.year,
                                   time.month, time.day, time.hour, time.minute, time.second,
                                   time.millisecond, SeverityName(severity));
  std::wstring line(head, length > 0 ? static_cast<std::size_t>(length) : 0);
  if (!thread_name.empty() && !message.starts_with(L'[')) AppendThreadPrefix(line, thread_name);
  line += message;
  line += L'\n';
  return line;
}

std::wstring FormatMessageOnly(std::wstring_view thread_name, std::wstring_view message) {
  std::wstring text;
  if (!thread_name.empty()) AppendThreadPrefix(text, thread_name);
  text += message;
  text += L'\n';
  return text;
}

std::wstring TxtFormatter::Format(const Record& record) {
  return FormatTxtLine(ToLocalTime(record.Time()), record.Severity(), ThreadName(),
                       record.Message());
}

std::wstring MessageOnlyFormatter::Format(const Record& record) {
  return FormatMessageOnly(ThreadName(), record.Message());
}

}  // namespace norvex::logging
