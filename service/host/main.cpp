// Process entry of arvix-service.
#include <exception>
#include <string>
#include <vector>

#include "host/run_command_line.h"
#include "host/service_names.h"
#include "host/stop_event.h"
#include "logging/log.h"
#include "logging/thread_name.h"
#include "logging/trace_events.h"
#include "platform/command_line.h"
#include "platform/console_io.h"
#include "platform/text.h"

int main(int argc, char** argv) {
  norvex::StopEvent();  // created before anything can signal it
  norvex::logging::SetThreadName(L"MAIN");

  const std::vector<std::wstring> arguments = platform::ProcessArguments(argc, argv);

  try {
    return norvex::RunCommandLine(arguments, norvex::kProcessingLibraryFile, norvex::trace::Provider());
  } catch (const std::exception& error) {
    // An error that escaped the run: say what it was and end non-zero.
    // Through the main logger when one runs (the event log in a service),
    // otherwise straight to standard error.
    const std::wstring what = platform::FromUtf8(error.what());
    if (norvex::logging::Get(norvex::logging::kMainLogger) != nullptr) {
      NLOG(norvex::LogSeverity::kFatal) << L"Unexpected error: " << what;
    } else {
      platform::WriteStd(platform::StdStream::kErr, L"arvix-service: unexpected error: " + what + L"\n");
    }
  } catch (...) {
    platform::WriteStd(platform::StdStream::kErr, std::wstring(L"arvix-service: unexpected error\n"));
  }
  return 3;
}
