/*
 * Turns one argument vector into one action and its exit code. Options are scanned in the order
 * typed. Help and version print and return, the device letters start command logging and return
 * their command's result, -v, -e and -b only change state, and the service letters pick an
 * operation. With no operation the process runs in the foreground: it starts logging, loads the
 * processing library, routes the library's logs and runs the processing until the stop event. With
 * an operation it builds the stored parameters text and performs the service operation.
 */
#include "host/run_command_line.h"

#include "devices/device_commands.h"
#include "host/command_line_options.h"
#include "host/console_control.h"
#include "host/option_scanner.h"
#include "host/processing_run.h"
#include "host/service_names.h"
#include "host/service_operation.h"
#include "host/service_parameters.h"
#include "host/stop_event.h"
#include "host/usage.h"
#include "logging/event_log_source.h"
#include "logging/library_log_bridge.h"
#include "logging/log.h"
#include "logging/log_start.h"
#include "logging/trace_events.h"
#include "platform/console_io.h"
#include "platform/error_codes.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "processing/dyn_loader.h"

namespace norvex {
namespace {

using platform::StdStream;
using platform::WriteStd;

// Each -v adds one to this. The parameters text stores only the count above it.
constexpr int kDefaultVerbosity = 4;  // INFO

// The process-wide "ask for reboot" flag; -b clears it.
bool g_ask_reboot = true;

// The scanner's error callback: scanner messages go to standard error, prefixed with the
// executable's full path.
void Diagnose(const std::wstring& message) {
  // Scanner diagnostics carry the program's path, as getopt's do.
  WriteStd(StdStream::kErr, platform::ExecutablePath().wstring() + L": " + message + L"\n");
}

// The run: steps in the order the loggers, the library and the processing
// depend on each other. Returns the exit code.
int Run(int verbosity, bool event_log, const std::wstring& library_file,
        platform::TraceProvider& trace_provider) {
  // Main logging starts before the library loads so that a load failure can be logged as fatal.
  // Async logging is stopped on every way out, including the rethrow below.
  logging::StartMainLogging(verbosity, event_log);
  logging::StartAsyncLogging();

  int exit_code = 0;
  helper::CDynLoader library;
  if (!library.LoadProcessingLibrary(library_file)) {
    NLOG(LogSeverity::kFatal) << library_file << L" can not be loaded";
    exit_code = 1;
  } else {
    // The bridge is installed before the library gets the callback, and the library is given the
    // main logger's maximum severity converted to its own level.
    logging::InstallLibraryLogBridge();
    library.SetLoggerCallback()(&logging::LibraryLogCallback);
    library.SetLogSeverity()(logging::LibraryLogLevel(logging::MainLoggerObject().MaxSeverity()));

    // The trace provider is registered only around the processing run. It is unregistered on both
    // the normal and the exception path, before async logging stops.
    trace::RegisterProvider();
    try {
      // The console control handler is installed from RunProcessing's start callback, so it exists
      // only once the processing has started.
      RunProcessing(library, StopEvent(), [] {
        platform::InstallConsoleControlHandler(OnConsoleControl);
      });
    } catch (...) {
      trace::UnregisterProvider();
      logging::StopAsyncLogging();
      throw;
    }
    trace::UnregisterProvider();
  }
  logging::StopAsyncLogging();
  return exit_code;
}

}  // namespace

int RunCommandLine(const std::vector<std::wstring>& argv, const std::wstring& library_file,
                   platform::TraceProvider& trace_provider) {
  // An empty vector gives an empty program name in the usage text.
  const std::wstring program = argv.empty() ? std::wstring() : argv[0];
  int verbosity = kDefaultVerbosity;
  bool event_log = false;
  ServiceOperation operation = ServiceOperation::kNone;

  OptionScanner scanner(argv, kShortOptions, kLongOptions, Diagnose);
  // Order matters: -v, -e and -b affect a device command only when they come before it, so "-v -D"
  // installs the driver at verbosity 5 while "-D -v" uses 4.
  while (const auto option = scanner.Next()) {
    switch (*option) {
      case L'h':
        WriteStd(StdStream::kOut, UsageText(program));
        return 0;
      case L'V':
        WriteStd(StdStream::kOut, std::wstring(kVersionText) + L"\n");
        return 0;
      case L'v': ++verbosity; break;
      case L'e': event_log = true; break;
      case L'b': g_ask_reboot = false; break;
      case L'D':
        logging::StartCommandLogging(verbosity);
        return RunInstallDriverCommand(g_ask_reboot);
      case L'a':
        logging::StartCommandLogging(verbosity);
        return RunAddDeviceCommand(g_ask_reboot);
      case L'r':
        logging::StartCommandLogging(verbosity);
        // Value() is the ID given to -r.
        return RunRemoveDeviceCommand(scanner.Value(), g_ask_reboot);
      // A later service letter replaces an earlier one, so "-I -S" only starts the service and
      // does not install it.
      case L'I': operation = ServiceOperation::kInstall; break;
      case L'U': operation = ServiceOperation::kUninstall; break;
      case L'S': operation = ServiceOperation::kStart; break;
      case L'R': operation = ServiceOperation::kRestart; break;
      case L'G': operation = ServiceOperation::kDispatch; break;
      case L'K': operation = ServiceOperation::kStop; break;
      case L'P': operation = ServiceOperation::kSetParameters; break;
      default: {
        // An unknown letter is named as typed; every other scanner error
        // (missing value, unknown or ambiguous long option) as '?'.
        const wchar_t shown = scanner.UnknownLetter() != 0 ? scanner.UnknownLetter() : *option;
        WriteStd(StdStream::kErr, std::wstring(L"Invalid command line parameter ") + shown + L"\n");
        WriteStd(StdStream::kErr, UsageText(program));
        return 1;
      }
    }
  }

  // With no service letter the process does the work itself instead of going through the manager.
  if (operation == ServiceOperation::kNone) {
    return Run(verbosity, event_log, library_file, trace_provider);
  }

  // The text lets the service's own run parse the same options again; verbosity 6 with -e gives
  // "-vv --event-log ".
  const std::wstring parameters = BuildServiceParametersText(verbosity, event_log);
  // The event-log source is registered before an install, and a registration failure ends the
  // command with 1. On uninstall the source is removed before the service operation runs, whatever
  // that operation's result.
  if (event_log && operation == ServiceOperation::kInstall) {
    if (RegisterEventLogSource() != 0) return 1;
  }
  if (event_log && operation == ServiceOperation::kUninstall) {
    UnregisterEventLogSource();
  }
  // PerformServiceOperation has already written any detail from the manager to standard error
  // before this message.
  if (PerformServiceOperation(operation, parameters, library_file, trace_provider)) {
    WriteStd(StdStream::kOut, std::wstring(L"Service Operation Successful\n"));
    return 0;
  }
  WriteStd(StdStream::kErr, std::wstring(L"Service Operation failed\n"));
  return 1;
}

}  // namespace norvex
