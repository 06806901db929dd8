#pragma once
// CProcessWinService: the processing service "NORVEX Arvix drv". Its run
// slot calls the entry body again with the service's argument list, so the
// service runs the audio processing; its stop and shutdown controls signal
// the process's stop event, which ends that run.
#include <string>
#include <vector>

#include "host/win_service.h"
#include "platform/event.h"
#include "platform/trace.h"

namespace norvex {

class CProcessWinService : public CWinService {
 public:
  // `stop_event`, the library file name and the trace provider must outlive
  // the object.
  CProcessWinService(platform::Event* stop_event, std::wstring library_file, platform::TraceProvider& trace_provider);

  // Signal the stop event; a failing signal throws EventError "Cannot open
  // set event" with the system's last error code.
  void OnStop() override;
  void OnShutdown() override;
  int Run(const std::vector<std::wstring>& arguments) override;

  // The failure actions of the processing service: reset after a day, three
  // restarts 100 ms after a failure.
  static ServiceFailureActions ProcessingFailureActions();

 private:
  platform::Event* stop_event_;
  std::wstring library_file_;
  platform::TraceProvider& trace_provider_;
};

}  // namespace norvex
