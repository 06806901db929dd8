#pragma once
// Registration of the service's event-log source "Arvix.drv" in the
// registry, for the installation commands. Run on the main thread of a
// command; both write their outcome to the standard streams.
#include <string_view>

namespace norvex {

inline constexpr std::wstring_view kEventLogSourceName = L"Arvix.drv";
inline constexpr std::wstring_view kEventLogSourceKeyPath =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Arvix.drv";

// Does nothing and returns 0 when the source key already opens for reading.
// Otherwise creates it with TypesSupported (REG_DWORD 7) and
// EventMessageFile (REG_EXPAND_SZ), prints "EventLog registration success"
// on standard output and returns 0; when the key cannot be created prints
// "Failed to register EventLog entry" on standard error and returns 1 (the
// caller ends the process with it).
int RegisterEventLogSource();

// Deletes the source key when it opens and prints "EventLog unregistration
// done" on standard output; otherwise does nothing.
void UnregisterEventLogSource();

}  // namespace norvex
