#pragma once
// The name a thread carries in log lines: a thread-local wide string. The
// process's main thread is "MAIN", each processing instance's threads carry
// the instance's name, every other thread has none (empty).
#include <string>

namespace norvex::logging {

// Sets the calling thread's name for log lines, and its system name for
// debuggers and tools except on the main thread, whose system name stays
// the program's (see platform::SetOsThreadName).
void SetThreadName(const std::wstring& name);
// The calling thread's name; empty unless SetThreadName was called on it.
const std::wstring& ThreadName() noexcept;

}  // namespace norvex::logging
