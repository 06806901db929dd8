/*
 * Adds or removes the registry key that registers the service as a source under the Application
 * event log of the local-machine hive. Registration is idempotent: when the source key already
 * opens, nothing is written, so changed values survive. Unregistration opens the Application key
 * with delete rights, checks that the source subkey exists and deletes it through the Application
 * handle. Both report their outcome on the standard streams through platform::WriteStd.
 */
#include "logging/event_log_source.h"

#include "platform/console_io.h"
#include "platform/error_codes.h"
#include "platform/registry.h"

namespace norvex {
namespace reg = platform::registry;

namespace {

// kEventLogSourceKeyPath is this path followed by a backslash and kEventLogSourceName.
constexpr std::wstring_view kEventLogApplicationPath = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";
constexpr uint32_t kTypesSupported = 7;  // error, warning and information
// The two files are separated by ";"; they are stored as an expandable string, so %windir% stays
// unexpanded in the registry.
constexpr std::wstring_view kEventMessageFile =
    L"%windir%\\Microsoft.NET\\Framework\\v4.0.30319\\EventLogMessages.dll;"
    L"%windir%\\Microsoft.NET\\Framework\\v2.0.50727\\EventLogMessages.dll";

}  // namespace

int RegisterEventLogSource() {
  reg::Key key;
  // An existing key counts as success, and its values are left as they are.
  if (reg::Key::Open(reg::Hive::kLocalMachine, kEventLogSourceKeyPath, reg::kKeyRead, key) == platform::kErrorSuccess) {
    return 0;
  }
  // Set-value rights are all that the two writes below need.
  if (reg::Key::Create(reg::Hive::kLocalMachine, kEventLogSourceKeyPath, reg::kKeySetValue, key) !=
      platform::kErrorSuccess) {
    platform::WriteStd(platform::StdStream::kErr, std::string_view("Failed to register EventLog entry\n"));
    return 1;
  }
  // The registry stores text with its terminating NUL counted in the size.
  key.SetDword(L"TypesSupported", kTypesSupported);
  key.SetString(L"EventMessageFile", kEventMessageFile, reg::kRegExpandSz);
  key.Close();
  platform::WriteStd(platform::StdStream::kOut, std::string_view("EventLog registration success\n"));
  return 0;
}

// Both a missing Application key and a missing source key end the call silently.
void UnregisterEventLogSource() {
  reg::Key application;
  // Delete rights are requested on the parent because the subkey is removed through this handle.
  if (reg::Key::Open(reg::Hive::kLocalMachine, kEventLogApplicationPath, reg::kKeyRead | reg::kKeyWrite | reg::kDelete,
                     application) != platform::kErrorSuccess) {
    return;
  }
  reg::Key source;
  // This open only checks that the source exists; the handle is closed at once, before the
  // deletion.
  if (reg::Key::Open(application, kEventLogSourceName, reg::kKeyRead, source) != platform::kErrorSuccess) return;
  source.Close();
  // A failed deletion prints nothing.
  if (application.DeleteSubKey(kEventLogSourceName) == platform::kErrorSuccess) {
    platform::WriteStd(platform::StdStream::kOut, std::string_view("EventLog unregistration done\n"));
  }
}

}  // namespace norvex
