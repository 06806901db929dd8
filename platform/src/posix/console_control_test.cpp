// The console control handler under a storm of signals.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/event.h"
#include "platform/process.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// The exit code of `pid`, -1 when a signal ended it, -2 when it was still
// running at the deadline (it is then killed).
int WaitForExit(pid_t pid, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return -2;
    }
    std::this_thread::sleep_for(5ms);
  }
}

// While the handler is busy (here: forever), further signals must not block
// the threads they interrupt, whichever thread that is (an audio thread
// included). More signals arrive than the hand-over to the handler's thread
// can hold (a pipe of 64 KiB, one byte a signal).
TEST(ConsoleControlTest, SignalsWhileTheHandlerIsBusyNeverBlockTheInterruptedThread) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A child of its own, so that the signals and the stuck handler thread
    // stay out of the test program.
    static Event never;
    static Event entered;
    if (!InstallConsoleControlHandler([](ConsoleEvent) {
          entered.Set();
          never.Wait();
          return true;
        })) {
      ::_exit(10);
    }
    ::raise(SIGINT);
    if (!entered.Wait(10s)) ::_exit(11);
    for (int i = 0; i < 80000; ++i) ::raise(i % 2 == 0 ? SIGTERM : SIGHUP);
    ::_exit(0);
  }
  EXPECT_EQ(WaitForExit(child, 20s), 0);
}

}  // namespace
}  // namespace platform
