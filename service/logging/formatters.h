#pragma once
// The two line formats of the service's logs.
//
// TxtFormatter (console): "YYYY-MM-DD HH:MM:SS.mmm " in local time, the
// severity name left-aligned in five columns and a space, "[thread] " unless
// the thread has no name or the message begins with "[", the message, "\n".
// MessageOnlyFormatter (event log): "[thread] " when the thread has a name,
// whatever the message begins with, then the message and "\n".
// Both use the name of the thread that formats, which for records replayed
// by the asynchronous worker is the worker's (empty) name.
#include <string>
#include <string_view>

#include "logging/record.h"

namespace norvex::logging {

struct LocalTime {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

// Converts a record's time to the machine's local time zone.
LocalTime ToLocalTime(RecordTime time);

std::wstring FormatTxtLine(const LocalTime& time, int severity, std::wstring_view thread_name,
                           std::wstring_view message);
std::wstring FormatMessageOnly(std::wstring_view thread_name, std::wstring_view message);

struct TxtFormatter {
  static std::wstring Format(const Record& record);
};

struct MessageOnlyFormatter {
  static std::wstring Format(const Record& record);
};

}  // namespace norvex::logging
