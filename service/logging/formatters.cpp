/*
 * Builds the text of a log line in the two formats of the service's logs. Both formats share the
 * "[thread] " prefix; the console format puts the time and severity head from FormatLineHead
 * before it. The formatter structs take the time, severity and message from the Record and the
 * thread name from the thread that calls them.
 */
#include "logging/formatters.h"

#include "logging/thread_name.h"

namespace norvex::logging {

namespace {
void AppendThreadPrefix(std::wstring& text, std::wstring_view thread_name) {
  text += L'[';
  text += thread_name;
  text += L"] ";
}
}  // namespace

std::wstring FormatTxtLine(const LocalTime& time, int severity, std::wstring_view thread_name,
                           std::wstring_view message) {
  std::wstring line = FormatLineHead(time, SeverityName(severity));
  // A message that begins with "[" carries its own tag, so "[x] tagged" from thread "Studio A"
  // gives "... WARN  [x] tagged"; a leading space defeats this check and the prefix is added.
  if (!thread_name.empty() && !message.starts_with(L'[')) AppendThreadPrefix(line, thread_name);
  line += message;
  line += L'\n';
  return line;
}

std::wstring FormatMessageOnly(std::wstring_view thread_name, std::wstring_view message) {
  std::wstring text;
  // Unlike FormatTxtLine, a named thread is prefixed whatever the message begins with.
  if (!thread_name.empty()) AppendThreadPrefix(text, thread_name);
  text += message;
  text += L'\n';
  return text;
}

std::wstring TxtFormatter::Format(const Record& record) {
  // The record's time is turned into local time at formatting, under the time zone in force then.
  return FormatTxtLine(ToLocalTime(record.Time()), record.Severity(), ThreadName(),
                       record.Message());
}

std::wstring MessageOnlyFormatter::Format(const Record& record) {
  return FormatMessageOnly(ThreadName(), record.Message());
}

}  // namespace norvex::logging
