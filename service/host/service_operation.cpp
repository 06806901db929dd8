#include "host/service_operation.h"

#include "host/process_win_service.h"
#include "host/stop_event.h"
#include "platform/console_io.h"

namespace norvex {

bool PerformServiceOperation(ServiceOperation operation, const std::wstring& parameters,
                             const std::wstring& library_file, platform::TraceProvider& trace_provider) {
  CProcessWinService service(&StopEvent(), library_file, trace_provider);
  const bool done = service.Operation(operation, parameters);
  // What the manager explained (a damaged record, a stop that did not end
  // in time) goes to standard error before the caller's own message; a
  // start whose request failed still counts as done, but says why.
  if (!service.FailureDetail().empty()) {
    platform::WriteStd(platform::StdStream::kErr, service.FailureDetail() + L"\n");
  }
  return done;
}

}  // namespace norvex
