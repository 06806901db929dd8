// arvix-manager: the desktop program that shows the manager's page in a
// window with a tray icon, or, without a display or with --browser, serves
// it to a browser through the bridge.
//
// C++ runs main on the process's first thread, and the window component
// makes the thread that creates the first window the window thread; the
// main sequence creates it on this thread, so the window, its loop, every
// bound function and every script evaluation stay on the first thread
// without further binding.
#include <cstdio>
#include <cstdlib>

#include "app/single_instance.h"
#include "app/vdm_main.h"
#include "platform/process.h"
#include "vdm/app_description.h"
#include "vdm/command_line.h"

namespace {

// A display to open a window on: an X server or a Wayland compositor.
bool haveDisplay() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

}  // namespace

int main(int argc, char** argv) {
  // The address and the log go to standard output, which may be a pipe
  // whose reader ends first ("| head -1").
  platform::IgnoreBrokenPipes();
  const vdm::CommandLine line = vdm::ParseCommandLine(argc, argv);
  if (line.exit_code) {
    std::fputs(line.standard_output.c_str(), stdout);
    std::fputs(line.standard_error.c_str(), stderr);
    return *line.exit_code;
  }
  const vdm::Options& options = line.options;

  const bool elevated = platform::IsElevated();
  vdm::AppDescription description;
  description.Title = "NORVEX Arvix (Driver Mode)";
  if (elevated) description.Title += " - Administrator";

  vdm::RunMode mode;
  mode.notray = options.disabletray || elevated;
  mode.minimize = options.minimize && !mode.notray;
  mode.bridge = options.browser || !haveDisplay();
  mode.verbose = options.verbose;

  vdm::CreateSingleInstance(mode.notray ? vdm::kNoTrayLockName : vdm::kTrayLockName, description.Title);
  vdm::Vdmmain(description, mode);
  // The tray's "Close" has quit the tray already when it ended the loop;
  // otherwise (the loop ended another way) the icon goes now.
  vdm::QuitSystray();
  vdm::ReleaseSingleInstance();
  return 0;
}
