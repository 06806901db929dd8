#pragma once
// The manager's main sequence: every component built in a fixed order on
// the process's main thread (the window thread), the window's loop, and the
// teardown in the reverse order.
//
// Process-wide state owned here, one of each per process: the temporary
// folder, the window configuration, the application object (window and
// tray), the WebView object, the service-status receiver, the listening
// socket and the web server. Callbacks of other modules reach the WebView
// only through this module and find it absent before it exists and after
// the teardown.
//
// The tray. The tray icon lives on the window thread here (the desktop's
// notification area is served by the window thread's loop), not on a task of
// its own: Vdmmain sets it up once the window is attached, before the loop
// runs, and the icon shows up and answers its menu while the loop runs. Its
// "Close" ends the loop (and quits the tray); QuitSystray after Vdmmain
// removes the icon when the loop ended another way. A quit happens at most
// once per process.
//
// Bridge mode has neither a window nor a tray: the loop runs until a
// console's Ctrl+C or the system's stop (SIGINT, SIGTERM, SIGHUP), which in
// every mode end the loop as closing the window does, so the teardown runs.
//
// Failures that make the manager useless end the process with status 1
// without any teardown (the temporary folder and the lock file stay; the
// next start takes the lock file over): no temporary folder, no parameter
// store, no loopback socket, no configuration folder, no window.
#include <string>
#include <vector>

#include "vdm/app_description.h"

namespace vdm {

struct RunMode {
  bool notray = false;    // elevated, or the disabletray option
  bool minimize = false;  // start hidden in the tray (tray mode only)
  // Serve the page to a browser through the bridge instead of opening a
  // window (the browser option, or no display); there is no tray then.
  bool bridge = false;
  int verbose = 0;        // occurrences of the verbose option
};

// Sets the log ceiling: 4 plus the occurrences of the verbose option.
void SetupLogging(int verbose);

// Runs the main sequence; returns when the window's loop has ended and
// everything is torn down. Main thread; once per process.
void Vdmmain(const AppDescription& description, const RunMode& mode);

// Removes the tray icon, unless the tray's "Close" did already (a quit
// happens at most once per process). Main thread, after Vdmmain.
void QuitSystray();

// Starts the manager's own executable again with `args` (and "-t" in
// no-tray mode) in the current working directory; the verb "runas" asks for
// administrator rights (through pkexec). Saves the window configuration
// first. The running instance keeps running; a failure is logged, never
// reported. Window thread.
void startApp(const std::string& verb, const std::vector<std::string>& args);

}  // namespace vdm
