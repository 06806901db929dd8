#pragma once
// The parameters text that the service stores for its own command line.
#include <string>

namespace norvex {

// "-v " ... "-vvvvv " for verbosity 5 to 9 (nothing for 4, or for 10 and
// above), then "--event-log " when the event log was asked for.
std::wstring BuildServiceParametersText(int verbosity, bool event_log);

}  // namespace norvex
