#pragma once
// The manager's console appender and its line format.
//
// A line is "YYYY-MM-DD HH:MM:SS.mmm " in local time, the severity name
// left-aligned in five columns and a space, "[thread id] ", the message and
// "\n", written at once to standard output as UTF-8. Writes from several
// threads never interleave within a line.
#include <string>

#include "common/logging/logger.h"

namespace plog {

// Names of the manager's severities: plog's names for 1 to 6 ("FATAL",
// "ERROR", "WARN", "INFO", "DEBUG", "VERB"), "VERB7" to "VERB9" for the
// detailed traces and "NONE" for anything else.
const wchar_t* SeverityName(int severity) noexcept;

struct TxtFormatter {
  static std::wstring Format(const arvix::logging::Record& record);
};

class ConsoleAppender final : public arvix::logging::Appender {
 public:
  void Write(const arvix::logging::Record& record) override;
};

// The process's one console appender, created on first use.
ConsoleAppender& Console();

}  // namespace plog
