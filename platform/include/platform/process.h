#pragma once
// Facts about and controls of the running process and its threads.
#include <functional>
#include <string>

namespace platform {

// True when the process has administrator rights (effective user root).
bool IsElevated() noexcept;

// Names the calling thread for debuggers and tools: the name is cut to the
// whole UTF-8 characters that fit in 15 bytes. On the process's main thread
// it does nothing, because there the thread's name is the process's name
// (ps, top, pgrep) and threads started later inherit it.
void SetOsThreadName(const std::wstring& name) noexcept;

// kDeviceClock is for the virtual audio driver's stand-in only: a sound
// card's clock is served by the kernel ahead of every application thread,
// time-critical ones included, so the stand-in's clock must run above them
// or a busy audio thread would delay the clock that judges it.
enum class ThreadPriority { kNormal, kAboveNormal, kHighest, kTimeCritical, kDeviceClock };

// Sets the calling thread's scheduling priority. kTimeCritical and
// kDeviceClock ask for SCHED_FIFO (kDeviceClock at the top priority,
// kTimeCritical below it) and need the right to do so; the result is 0 on
// success or the system's error code (EPERM when real-time scheduling is
// refused).
int SetCurrentThreadPriority(ThreadPriority priority) noexcept;

// Console control events, as Windows numbers them.
enum class ConsoleEvent { kCtrlC = 0, kBreak = 1, kClose = 2, kLogoff = 5, kShutdown = 6 };

// Installs the process's console control handler: SIGINT (Ctrl+C), SIGTERM
// (shutdown) and SIGHUP (close) call `handler` on a dedicated thread, never
// in signal context, as Windows calls console handlers on a thread of its
// own. When the handler returns false the signal's default action follows.
// A later call replaces the handler. Returns false when the signal handlers
// or the thread could not be set up.
bool InstallConsoleControlHandler(std::function<bool(ConsoleEvent)> handler);
// Removes the handler; the signals then have their default actions again.
void RemoveConsoleControlHandler();

// Makes a write to a pipe or socket whose reader has gone fail with an
// error instead of ending the process (as it does on Windows): a program
// whose output was piped into a reader that ended early keeps running.
// Call at process entry. Programs it starts get the default back.
void IgnoreBrokenPipes() noexcept;

// Sets a variable of the process environment (UTF-8 name and value); the
// processing library reads it. Not safe while another thread reads the
// environment: call it before starting the threads that do.
bool SetEnvironmentVariable(const std::string& name, const std::string& value) noexcept;

// Process id of the caller.
long CurrentProcessId() noexcept;
// Units per second of the processor times the system reports for a process.
long ClockTicksPerSecond() noexcept;
// Kernel id of the calling thread.
long CurrentThreadId() noexcept;

}  // namespace platform
