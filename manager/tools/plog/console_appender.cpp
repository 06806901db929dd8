/*
 * Turns a log record into one text line and writes it to standard output through a single
 * process-wide appender. The line is the time and severity head, the thread id in brackets, the
 * message and a newline.
 */
#include "tools/plog/console_appender.h"

#include "common/logging/text_line.h"
#include "platform/console_io.h"

namespace plog {

const wchar_t* SeverityName(int severity) noexcept {
  static constexpr const wchar_t* kNames[] = {L"NONE",  L"FATAL", L"ERROR", L"WARN",  L"INFO",
                                              L"DEBUG", L"VERB",  L"VERB7", L"VERB8", L"VERB9"};
  // Out-of-range severities such as 10 or -1 fall back to index 0, "NONE", so the lookup never
  // reads past the ten names.
  if (severity < 0 || severity > 9) return kNames[0];
  return kNames[severity];
}

std::wstring TxtFormatter::Format(const arvix::logging::Record& record) {
  std::wstring line = arvix::logging::FormatLineHead(arvix::logging::ToLocalTime(record.Time()),
                                                     SeverityName(record.Severity()));
  line += L'[';
  line += std::to_wstring(record.ThreadId());
  line += L"] ";
  line += record.Message();
  line += L'\n';
  return line;
}

void ConsoleAppender::Write(const arvix::logging::Record& record) {
  platform::WriteStd(platform::StdStream::kOut, TxtFormatter::Format(record));
}

ConsoleAppender& Console() {
  static ConsoleAppender* appender = new ConsoleAppender;  // lives until exit
  return *appender;
}

}  // namespace plog
