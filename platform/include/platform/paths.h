#pragma once
// Known folders and facts about the running executable.
//
// Machine-wide state of the Linux stand-ins lives below the system root:
// $ARVIX_SYSTEM_ROOT, or /var/lib/arvix when unset. Every test makes its own
// system root, so nothing here ever touches the real machine's folders.
// All functions are thread-safe; they read the environment on every call so
// that a test can point a process at a fresh root.
#include <filesystem>
#include <optional>

namespace platform {

std::filesystem::path SystemRoot();

// Windows' CSIDL_COMMON_APPDATA: <system root>/ProgramData, created when
// missing (it always exists on Windows). nullopt when it cannot be made.
std::optional<std::filesystem::path> CommonAppDataFolder();

// Windows' roaming application data: $XDG_CONFIG_HOME, or ~/.config.
std::optional<std::filesystem::path> RoamingAppDataFolder();

std::filesystem::path TempFolder();

// Full path of the running executable, and its folder.
std::filesystem::path ExecutablePath();
std::filesystem::path ExecutableFolder();

// Full path of the shared object or executable that contains `address`
// (the folder a library was loaded from). Empty when unknown.
std::filesystem::path ModulePathOf(const void* address);

}  // namespace platform
