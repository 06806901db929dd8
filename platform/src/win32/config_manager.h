#pragma once
// Configuration Manager calls that older import libraries and systems lack
// (Windows 8 and later; Wine has none of them), looked up at run time so
// that the programs still start where they are missing.
#include <windows.h>
#include <cfgmgr32.h>

#include <cstdint>

namespace platform {

struct ConfigManager {
  using Register = CONFIGRET(WINAPI*)(PCM_NOTIFY_FILTER, PVOID, PCM_NOTIFY_CALLBACK, PHCMNOTIFICATION);
  using Unregister = CONFIGRET(WINAPI*)(HCMNOTIFICATION);
  using MapError = DWORD(WINAPI*)(CONFIGRET, DWORD);
  Register register_notification = nullptr;
  Unregister unregister_notification = nullptr;
  MapError map_error = nullptr;

  // The calls of this system, looked up once. Any thread.
  static const ConfigManager& Get();
  // Whether notifications can be registered (both calls exist).
  bool HasNotifications() const noexcept {
    return register_notification != nullptr && unregister_notification != nullptr;
  }
};

// The Windows error code for a Configuration Manager result.
uint32_t ConfigManagerError(CONFIGRET cr);

}  // namespace platform
