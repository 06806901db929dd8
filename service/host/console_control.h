#pragma once
// The console control handler of a run: any control event (Ctrl+C, break,
// close, logoff, shutdown) ends the run by signalling the stop event.
//
// The platform calls the handler on its signal thread, where nothing above
// would catch an exception; a failure to signal is therefore caught and
// logged here instead of ending the process.
#include "platform/event.h"
#include "platform/process.h"

namespace norvex {

// Signals `stop_event`. Throws EventError "Cannot open set event" with the
// Windows code of the failure when the event cannot be signalled.
void SignalStop(platform::Event& stop_event);

// Logs "Interrupt Caught, leaving" (VERB5) and signals `stop_event`. Throws
// EventError "Cannot open set event" with the Windows code of the failure
// when the event cannot be signalled.
void SignalStopForControl(platform::Event& stop_event);

// Calls SignalStopForControl and catches its failure: the error is logged
// (ERROR, with its code) and the event still counts as handled, so that
// the signal's default action does not end the process. Always true.
bool HandleConsoleControl(platform::Event& stop_event) noexcept;

// The handler installed for a run: HandleConsoleControl on the process's
// stop event. Runs on the platform's signal thread.
bool OnConsoleControl(platform::ConsoleEvent event) noexcept;

}  // namespace norvex
