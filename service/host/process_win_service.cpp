#include "host/process_win_service.h"

#include "host/console_control.h"
#include "host/run_command_line.h"
#include "host/service_names.h"
#include "logging/log.h"
#include "platform/text.h"

namespace norvex {

ServiceFailureActions CProcessWinService::ProcessingFailureActions() {
  using platform::service::FailureAction;
  using platform::service::FailureActionType;
  ServiceFailureActions actions;
  actions.reset_period_s = 86400;
  actions.reboot_message = L"Failure, You MUST reboot your PC";
  actions.actions = {FailureAction{FailureActionType::kRestart, 100}, FailureAction{FailureActionType::kRestart, 100},
                     FailureAction{FailureActionType::kRestart, 100}};
  return actions;
}

CProcessWinService::CProcessWinService(platform::Event* stop_event, std::wstring library_file,
                                       platform::TraceProvider& trace_provider)
    : CWinService(kServiceName, kServiceDisplayName, kServiceDescription, {}, {}, ProcessingFailureActions()),
      stop_event_(stop_event),
      library_file_(std::move(library_file)),
      trace_provider_(trace_provider) {}

void CProcessWinService::OnStop() { SignalStop(*stop_event_); }

void CProcessWinService::OnShutdown() { SignalStop(*stop_event_); }

int CProcessWinService::Run(const std::vector<std::wstring>& arguments) {
  // The run is on the dispatcher's service thread, where nothing above
  // catches: an error that escapes it is logged and ends the run with a
  // non-zero result, as the process entry does for a console run.
  try {
    return RunCommandLine(arguments, library_file_, trace_provider_);
  } catch (const std::exception& error) {
    if (logging::Get(logging::kMainLogger) != nullptr) {
      NLOG(LogSeverity::kFatal) << L"Unexpected error: " << platform::FromUtf8(error.what());
    }
  } catch (...) {
  }
  return 3;
}

}  // namespace norvex
