#pragma once
// The start of a console log line, shared by both programs' text formats:
// "YYYY-MM-DD HH:MM:SS.mmm " in local time and the severity name
// left-aligned in five columns with a space behind it.
#include <string>

#include "common/logging/record.h"

namespace arvix::logging {

struct LocalTime {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

// Converts a record's time to the machine's local time zone. Thread-safe.
LocalTime ToLocalTime(RecordTime time);

std::wstring FormatLineHead(const LocalTime& time, const wchar_t* severity_name);

}  // namespace arvix::logging
