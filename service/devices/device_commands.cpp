#include "devices/device_commands.h"

#include "platform/console_io.h"

// The virtual audio driver commands are not part of this build yet: each
// says so on one line and fails.
namespace norvex {
namespace {
int NotAvailable(const wchar_t* what) {
  platform::WriteStd(platform::StdStream::kErr,
                     std::wstring(what) + L" is not available in this build\n");
  return 1;
}
}  // namespace

int RunInstallDriverCommand(bool) { return NotAvailable(L"Installing the driver"); }
int RunAddDeviceCommand(bool) { return NotAvailable(L"Adding a device"); }
int RunRemoveDeviceCommand(const std::wstring&, bool) { return NotAvailable(L"Removing a device"); }

}  // namespace norvex
