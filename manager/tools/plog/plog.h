#pragma once
// The manager's logging module: its severity numbers, its ceiling and the
// functions every module of the manager logs through.
//
// Severities follow plog's numbering: 1 fatal, 2 error, 3 warning, 4 info,
// 5 debug, 6 verbose; the manager also writes 7, 8 and 9 for increasingly
// detailed traces. The ceiling is the main logger's maximum severity: a
// message above it is dropped before its format or arguments are looked at,
// so arguments that are costly to print cost nothing when the message is
// not written. Formats are gofmt's ("%v", "%q", ...). Callable from any
// thread; messages before Init are dropped.
#include <string_view>

#include "tools/gofmt/gofmt.h"

namespace plog {

enum Severity : int {
  none = 0,
  fatal = 1,
  error = 2,
  warning = 3,
  info = 4,
  debug = 5,
  verbose = 6,
};

// Creates the manager's logger with `ceiling` as its maximum severity and
// one console appender (standard output, TxtFormatter). Called once, by the
// start-up sequence; a later call only moves the ceiling.
void Init(int ceiling);

// Whether a message at `severity` would be written now.
bool Admits(int severity) noexcept;
// The current ceiling; 0 before Init (nothing is written then).
int Ceiling() noexcept;

namespace detail {
// Hands an already formatted UTF-8 message to the logger.
void Write(int severity, std::string_view utf8);
// Ends the process with exit status 1 after flushing the standard streams.
[[noreturn]] void ExitFatal();
}  // namespace detail

// Logs the formatted message at `severity` unless it is above the ceiling.
template <typename... A>
void Level(int severity, std::string_view format, const A&... args) {
  if (!Admits(severity)) return;
  detail::Write(severity, gofmt::Sprintf(format, args...));
}

// Logs at severity 1, then ends the process with exit status 1.
template <typename... A>
[[noreturn]] void Fatal(std::string_view format, const A&... args) {
  Level(fatal, format, args...);
  detail::ExitFatal();
}

// Logs at severity 5.
template <typename... A>
void Verbose(std::string_view format, const A&... args) {
  Level(debug, format, args...);
}

// Logs at severity 9, the most detailed traces.
template <typename... A>
void Verbose5(std::string_view format, const A&... args) {
  Level(9, format, args...);
}

}  // namespace plog
