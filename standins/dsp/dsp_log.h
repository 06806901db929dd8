#pragma once
// The library's log: messages go to the callback the host installed, when
// their severity is at or below the level the host set (host scale: 1 fatal,
// 2 error, 3 warn, 4 info, 5 verb ... 10 debug; 0 silences everything).
//
// Any thread may log except the audio thread (formatting allocates). The
// callback and the level may be changed at any time from any thread; a
// message is delivered to the callback that was installed when it was
// formatted.
#include <cstdarg>

#include "processing/library_contract.h"

namespace dsp {

enum Severity : int {
  kFatal = 1,
  kError = 2,
  kWarn = 3,
  kInfo = 4,
  kVerb = 5,
  kVerb2 = 6,
  kDebug = 10,
};

void SetLogCallback(NvxLogCallback callback) noexcept;
void SetLogLevel(int level) noexcept;
bool LogEnabled(int severity) noexcept;

// printf-style message; never throws.
void Log(int severity, const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));

}  // namespace dsp
