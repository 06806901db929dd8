#include "host/service_operation.h"

#include "platform/console_io.h"

namespace norvex {

// Installing and controlling the service through the service control
// manager is not part of this build yet: say so plainly and fail.
bool PerformServiceOperation(ServiceOperation, const std::wstring&, const std::wstring&,
                             platform::TraceProvider&) {
  platform::WriteStd(platform::StdStream::kErr,
                     std::wstring(L"Service operations are not available in this build\n"));
  return false;
}

}  // namespace norvex
