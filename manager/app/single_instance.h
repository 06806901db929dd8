#pragma once
// One manager per mode and user: the single-instance lock and the raising
// of the running instance's window.
//
// Threads: the process's main thread, at start and at exit.
#include <string>

namespace vdm {

// Lock names of the two modes: a normal and an elevated (or no-tray)
// manager run side by side, two of the same mode do not.
inline constexpr const char* kTrayLockName = "norvexarvixdrv";
inline constexpr const char* kNoTrayLockName = "norvexarvixdrvadmin";

// Takes the lock `name` and holds it until ReleaseSingleInstance. When
// another process holds it, the first top-level window titled exactly
// `title` is restored if minimized, shown if hidden and brought to the
// foreground, and the process ends with status 0; it also ends with status
// 0 when the lock cannot be made. Nothing is logged either way.
void CreateSingleInstance(const std::string& name, const std::string& title);
// Releases the lock if one is held, and forgets it.
void ReleaseSingleInstance();

}  // namespace vdm
