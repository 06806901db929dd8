#pragma once
// What the page's bound functions ask of the desktop beyond the stores:
// relaunching as administrator, opening an address in the user's browser,
// the event viewer, the service's last status and the elevation check. The
// main sequence fills these in from the modules that own them; the WebView
// object only calls them.
//
// Threads: each member is called on the window thread, one call at a time.
// An empty member does nothing (results: no error, false), except
// is_elevated, which defaults to the process's own elevation.
#include <functional>
#include <string>

#include "platform/process.h"
#include "tools/errors.h"

namespace webview {

struct DesktopActions {
  // Relaunch the manager as administrator; the running one keeps running.
  std::function<void()> start_as_admin;
  // Open `url` in the user's default browser; the opener's error.
  std::function<errors::Error(const std::string& url)> open_url;
  // Show the event log entries of `source`.
  std::function<void(const std::string& source)> open_event_viewer;
  // Whether the last service status received says "running".
  std::function<bool()> service_running;
  // Whether the manager's process is elevated.
  std::function<bool()> is_elevated = [] { return platform::IsElevated(); };
};

}  // namespace webview
