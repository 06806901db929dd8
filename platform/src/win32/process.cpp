#include "platform/process.h"

#include <windows.h>

#include <cstdlib>
#include <mutex>

#include "platform/text.h"

// <windows.h> makes this name a macro for SetEnvironmentVariableW, which
// would rename the function defined here.
#undef SetEnvironmentVariable

namespace platform {

bool IsElevated() noexcept {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const bool ok = ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) != FALSE;
  ::CloseHandle(token);
  return ok && elevation.TokenIsElevated != 0;
}

void SetOsThreadName(const std::wstring& name) noexcept {
  // SetThreadDescription exists from Windows 10 1607 on; older systems (and
  // the toolchain's import libraries) may lack it, so it is looked up.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description != nullptr) set_description(::GetCurrentThread(), name.c_str());
}

int SetCurrentThreadPriority(ThreadPriority priority) noexcept {
  int value = THREAD_PRIORITY_NORMAL;
  switch (priority) {
    case ThreadPriority::kNormal: value = THREAD_PRIORITY_NORMAL; break;
    case ThreadPriority::kAboveNormal: value = THREAD_PRIORITY_ABOVE_NORMAL; break;
    case ThreadPriority::kHighest: value = THREAD_PRIORITY_HIGHEST; break;
    case ThreadPriority::kTimeCritical: value = THREAD_PRIORITY_TIME_CRITICAL; break;
    // The real driver's clock is the kernel's; the nearest a user thread
    // gets is the top of its class.
    case ThreadPriority::kDeviceClock: value = THREAD_PRIORITY_TIME_CRITICAL; break;
  }
  if (::SetThreadPriority(::GetCurrentThread(), value)) return 0;
  return static_cast<int>(::GetLastError());
}

// A broken pipe is a write error here already.
void IgnoreBrokenPipes() noexcept {}

bool SetEnvironmentVariable(const std::string& name, const std::string& value) noexcept {
  // The C runtime keeps its own copy of the environment, which getenv reads
  // (the processing library among others): set both.
  try {
    const std::wstring wide_name = FromUtf8(name);
    const std::wstring wide_value = FromUtf8(value);
    if (!::SetEnvironmentVariableW(wide_name.c_str(), wide_value.c_str())) return false;
    return ::_wputenv_s(wide_name.c_str(), wide_value.c_str()) == 0;
  } catch (...) {
    return false;
  }
}

long CurrentProcessId() noexcept { return static_cast<long>(::GetCurrentProcessId()); }

// GetProcessTimes reports FILETIME units of 100 nanoseconds.
long ClockTicksPerSecond() noexcept { return 10'000'000L; }

long CurrentThreadId() noexcept { return static_cast<long>(::GetCurrentThreadId()); }

namespace {

struct ConsoleControl {
  std::mutex mutex;
  std::function<bool(ConsoleEvent)> handler;
  bool installed = false;
};

ConsoleControl& Control() {
  static ConsoleControl* control = new ConsoleControl;  // lives until exit
  return *control;
}

// The system calls this on a thread of its own for every console event,
// which is the thread the interface promises.
BOOL WINAPI OnConsoleEvent(DWORD type) {
  std::function<bool(ConsoleEvent)> handler;
  {
    std::lock_guard lock(Control().mutex);
    handler = Control().handler;
  }
  if (!handler) return FALSE;
  ConsoleEvent event = ConsoleEvent::kCtrlC;
  switch (type) {
    case CTRL_C_EVENT: event = ConsoleEvent::kCtrlC; break;
    case CTRL_BREAK_EVENT: event = ConsoleEvent::kBreak; break;
    case CTRL_CLOSE_EVENT: event = ConsoleEvent::kClose; break;
    case CTRL_LOGOFF_EVENT: event = ConsoleEvent::kLogoff; break;
    case CTRL_SHUTDOWN_EVENT: event = ConsoleEvent::kShutdown; break;
    default: return FALSE;
  }
  return handler(event) ? TRUE : FALSE;
}

}  // namespace

bool InstallConsoleControlHandler(std::function<bool(ConsoleEvent)> handler) {
  ConsoleControl& c = Control();
  std::lock_guard lock(c.mutex);
  c.handler = std::move(handler);
  if (!c.installed) {
    if (!::SetConsoleCtrlHandler(OnConsoleEvent, TRUE)) return false;
    c.installed = true;
  }
  return true;
}

void RemoveConsoleControlHandler() {
  ConsoleControl& c = Control();
  std::lock_guard lock(c.mutex);
  if (c.installed) ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  c.installed = false;
  c.handler = nullptr;
}

}  // namespace platform
