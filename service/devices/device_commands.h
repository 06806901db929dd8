#pragma once
// The device commands of the command line: install the virtual audio driver,
// add a virtual device, remove one or all of them. Each runs once on the
// main thread, after the console logger has been started, and returns the
// process exit code (0 done, 1 failed, 2 done and a restart is needed).
#include <string>

namespace norvex {

int RunInstallDriverCommand(bool ask_reboot);
int RunAddDeviceCommand(bool ask_reboot);
int RunRemoveDeviceCommand(const std::wstring& argument, bool ask_reboot);

}  // namespace norvex
