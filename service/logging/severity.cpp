/*
 * Turns a severity number into its printed name through an eleven-entry table indexed by the
 * LogSeverity value.
 */
#include "logging/severity.h"

namespace norvex::logging {

const wchar_t* SeverityName(int severity) noexcept {
  static constexpr const wchar_t* kNames[] = {L"NONE",  L"FATAL", L"ERROR", L"WARN",
                                              L"INFO",  L"VERB",  L"VERB2", L"VERB3",
                                              L"VERB4", L"VERB5", L"DEBUG"};
  // The range check guards the array index.
  if (severity < 0 || severity > 10) return kNames[0];
  return kNames[severity];
}

}  // namespace norvex::logging
