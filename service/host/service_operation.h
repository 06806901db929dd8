#pragma once
// Operations on the service itself, chosen on the command line.
#include <string>

#include "platform/trace.h"

namespace norvex {

enum class ServiceOperation : int {
  kNone = 0,
  kInstall = 1,
  kUninstall = 2,
  kStart = 3,
  kRestart = 4,
  kDispatch = 5,  // run under the service control manager
  kStop = 6,
  kSetParameters = 7,
};

// Performs `operation` with the stored parameters text. Returns true on
// success. Called on the main thread; no logger is running.
bool PerformServiceOperation(ServiceOperation operation, const std::wstring& parameters,
                             const std::wstring& library_file, platform::TraceProvider& trace_provider);

}  // namespace norvex
