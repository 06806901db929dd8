#include "platform/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/text.h"

namespace platform {

bool IsElevated() noexcept { return ::geteuid() == 0; }

void SetOsThreadName(const std::wstring& name) noexcept {
  // On Linux the main thread's name is the process's name (/proc/PID/comm),
  // which ps, top and pgrep show and every later thread inherits: leave it.
  if (::syscall(SYS_gettid) == ::getpid()) return;
  std::string utf8;
  try {
    utf8 = ToUtf8(name);
  } catch (...) {
    return;
  }
  // The kernel keeps 15 bytes; cut before a character that would not fit whole.
  std::size_t size = std::min<std::size_t>(utf8.size(), 15);
  if (size < utf8.size()) {
    while (size > 0 && (static_cast<unsigned char>(utf8[size]) & 0xC0) == 0x80) --size;
  }
  utf8.resize(size);
  ::pthread_setname_np(::pthread_self(), utf8.c_str());
}

int SetCurrentThreadPriority(ThreadPriority priority) noexcept {
  if (priority == ThreadPriority::kTimeCritical || priority == ThreadPriority::kDeviceClock) {
    // Time-critical application threads stay a few steps below the device
    // clock (and below the kernel's own top-priority threads).
    constexpr int kBelowDeviceClock = 10;
    sched_param param{};
    param.sched_priority = ::sched_get_priority_max(SCHED_FIFO) -
                           (priority == ThreadPriority::kTimeCritical ? kBelowDeviceClock : 0);
    return ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param);
  }
  // Leave real-time scheduling, then express the rest as a nice value of
  // this thread (Linux applies setpriority to one thread id).
  sched_param param{};
  param.sched_priority = 0;
  int rc = ::pthread_setschedparam(::pthread_self(), SCHED_OTHER, &param);
  if (rc != 0) return rc;
  int nice_value = 0;
  if (priority == ThreadPriority::kAboveNormal) nice_value = -5;
  if (priority == ThreadPriority::kHighest) nice_value = -10;
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), nice_value) != 0) {
    // Lowering niceness needs a right we may not have; normal is still fine.
    return nice_value < 0 ? errno : 0;
  }
  return 0;
}

namespace {
void OnBrokenPipe(int) {}
}  // namespace

// A handler that does nothing rather than SIG_IGN: the write still fails
// with EPIPE, and programs started later get the default action back at
// exec instead of inheriting an ignored signal.
void IgnoreBrokenPipes() noexcept {
  struct sigaction action {};
  action.sa_handler = OnBrokenPipe;
  ::sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGPIPE, &action, nullptr);
}

bool SetEnvironmentVariable(const std::string& name, const std::string& value) noexcept {
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

long CurrentProcessId() noexcept { return static_cast<long>(::getpid()); }

long ClockTicksPerSecond() noexcept { return ::sysconf(_SC_CLK_TCK); }
long CurrentThreadId() noexcept { return static_cast<long>(::syscall(SYS_gettid)); }

namespace {

// Signals are turned into bytes on a pipe; a dedicated thread reads them and
// calls the handler outside signal context.
struct ConsoleControl {
  std::mutex mutex;
  std::function<bool(ConsoleEvent)> handler;
  int pipe_read = -1;
  int pipe_write = -1;
  bool thread_started = false;
};

ConsoleControl& Control() {
  static ConsoleControl* control = new ConsoleControl;  // lives until exit
  return *control;
}

std::atomic<int> g_pipe_write{-1};

extern "C" void OnSignal(int signo) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signo);
  const int fd = g_pipe_write.load(std::memory_order_relaxed);
  if (fd >= 0) (void)!::write(fd, &byte, 1);
  errno = saved;
}

ConsoleEvent EventOf(int signo) {
  switch (signo) {
    case SIGTERM: return ConsoleEvent::kShutdown;
    case SIGHUP: return ConsoleEvent::kClose;
    default: return ConsoleEvent::kCtrlC;
  }
}

void DispatchLoop(int fd) {
  SetOsThreadName(L"signals");
  for (;;) {
    unsigned char byte;
    const ssize_t n = ::read(fd, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    std::function<bool(ConsoleEvent)> handler;
    {
      std::lock_guard lock(Control().mutex);
      handler = Control().handler;
    }
    bool handled = false;
    if (handler) handled = handler(EventOf(byte));
    if (!handled) {
      ::signal(byte, SIG_DFL);
      ::raise(byte);
    }
  }
}

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

bool InstallConsoleControlHandler(std::function<bool(ConsoleEvent)> handler) {
  ConsoleControl& c = Control();
  std::lock_guard lock(c.mutex);
  c.handler = std::move(handler);
  if (!c.thread_started) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    // The signal handler must never wait, whichever thread it interrupts.
    // While the handler thread is busy the pipe may fill up; a signal that
    // finds it full is dropped, since the bytes already waiting call the
    // handler again anyway.
    const int flags = ::fcntl(fds[1], F_GETFL);
    if (flags < 0 || ::fcntl(fds[1], F_SETFL, flags | O_NONBLOCK) != 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      return false;
    }
    c.pipe_read = fds[0];
    c.pipe_write = fds[1];
    g_pipe_write.store(fds[1]);
    try {
      std::thread(DispatchLoop, fds[0]).detach();
    } catch (...) {
      return false;
    }
    c.thread_started = true;
  }
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int s : kSignals) {
    if (::sigaction(s, &sa, nullptr) != 0) return false;
  }
  return true;
}

void RemoveConsoleControlHandler() {
  ConsoleControl& c = Control();
  std::lock_guard lock(c.mutex);
  for (int s : kSignals) ::signal(s, SIG_DFL);
  c.handler = nullptr;
}

}  // namespace platform
