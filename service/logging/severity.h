#pragma once
// The service's eleven-level severity scale, shared by its loggers and by the
// processing library's log callback. A logger writes a record when the
// record's severity number is at most the logger's maximum severity, so 0
// ("NONE") passes every maximum and larger numbers are more detailed.
namespace norvex {

enum class LogSeverity : int {
  kNone = 0,
  kFatal = 1,
  kError = 2,
  kWarn = 3,
  kInfo = 4,
  kVerb = 5,
  kVerb2 = 6,
  kVerb3 = 7,
  kVerb4 = 8,
  kVerb5 = 9,
  kDebug = 10,
};

namespace logging {

// Printed name of a severity number; any number outside 0..10 prints "NONE".
const wchar_t* SeverityName(int severity) noexcept;

}  // namespace logging
}  // namespace norvex
