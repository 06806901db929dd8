/*
 * Turns a verbosity and the event-log flag back into the option text the service stores.
 */
#include "host/service_parameters.h"

namespace norvex {

std::wstring BuildServiceParametersText(int verbosity, bool event_log) {
  std::wstring text;
  if (verbosity >= 5 && verbosity <= 9) {
    text = L"-" + std::wstring(static_cast<size_t>(verbosity - 4), L'v') + L" ";
  }
  if (event_log) text += L"--event-log ";
  return text;
}

}  // namespace norvex
