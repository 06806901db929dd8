/*
 * Turns a record's seconds and milliseconds into local calendar fields and prints them with a
 * severity name as the fixed-width head of a text log line; ToLocalTime's result is what
 * FormatLineHead prints.
 */
#include "common/logging/text_line.h"

#include <ctime>
#include <cwchar>
#include <mutex>

namespace arvix::logging {

LocalTime ToLocalTime(RecordTime time) {
  // std::localtime shares one result buffer between all callers.
  static std::mutex mutex;
  const std::time_t seconds = static_cast<std::time_t>(time.seconds);
  LocalTime local;
  std::lock_guard lock(mutex);
  // If localtime fails, the date and time fields stay zero while the milliseconds below are still
  // copied.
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

std::wstring FormatLineHead(const LocalTime& time, const wchar_t* severity_name) {
  wchar_t head[64];
  // Month 3 and millisecond 7 print as "03" and "007"; %-5ls pads a three-letter severity name
  // with two spaces before the trailing one.
  const int length = std::swprintf(head, sizeof head / sizeof head[0],
                                   L"%d-%02d-%02d %02d:%02d:%02d.%03d %-5ls ", time.year,
                                   time.month, time.day, time.hour, time.minute, time.second,
                                   time.millisecond, severity_name);
  // swprintf returns a negative count when the text does not fit in 64 characters, which gives an
  // empty head.
  return std::wstring(head, length > 0 ? static_cast<std::size_t>(length) : 0);
}

}  // namespace arvix::logging
