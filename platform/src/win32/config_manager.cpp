/*
 * Looks up the optional Configuration Manager calls once per process and turns Configuration
 * Manager results into Windows error codes, using the system's own mapping when it exists.
 */
#include "config_manager.h"

#include "platform/error_codes.h"

namespace platform {

const ConfigManager& ConfigManager::Get() {
  // A function-local static is initialised once even when threads race here; any call the module
  // lacks stays null, and the module is not freed here, so the pointers stay usable.
  static const ConfigManager calls = [] {
    ConfigManager c;
    if (HMODULE module = ::LoadLibraryExW(L"cfgmgr32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
      c.register_notification =
          reinterpret_cast<Register>(reinterpret_cast<void*>(::GetProcAddress(module, "CM_Register_Notification")));
      c.unregister_notification =
          reinterpret_cast<Unregister>(reinterpret_cast<void*>(::GetProcAddress(module, "CM_Unregister_Notification")));
      c.map_error = reinterpret_cast<MapError>(reinterpret_cast<void*>(::GetProcAddress(module, "CM_MapCrToWin32Err")));
    }
    return c;
  }();
  return calls;
}

uint32_t ConfigManagerError(CONFIGRET cr) {
  if (cr == CR_SUCCESS) return kErrorSuccess;
  if (const auto map = ConfigManager::Get().map_error) return map(cr, kErrorGenFailure);
  // Without the system's mapping only out-of-memory keeps its own code, and every other failure
  // becomes a general failure.
  return cr == CR_OUT_OF_MEMORY ? kErrorNotEnoughMemory : kErrorGenFailure;
}

}  // namespace platform
