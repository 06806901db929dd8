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

#include "logging/core.h"

namespace norvex::logging {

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
