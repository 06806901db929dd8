/*
 * Makes a manual-reset event on Linux from an eventfd counter. Set adds one, Reset drains the
 * counter to zero, and the event counts as signalled while the counter is nonzero. Waiting only
 * polls for readability and never reads, so a wait leaves the event set. Event::Wait is WaitForAny
 * over a single event.
 */
#include "platform/event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>
#include <vector>

namespace platform {

// The descriptor is non-blocking so that Reset on an unsignalled event returns at once. If eventfd
// fails, fd_ holds -1 and Set, Reset and IsSet report false.
Event::Event() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Event::~Event() { Close(); }

Event::Event(Event&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Event& Event::operator=(Event&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void Event::Close() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

bool Event::Set() noexcept {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  const uint64_t one = 1;
  // A full counter (EAGAIN) is still signalled, which is all Set promises.
  return ::write(fd_, &one, sizeof one) == sizeof one || errno == EAGAIN;
}

bool Event::Reset() noexcept {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  uint64_t value;
  // A single read returns the whole count and zeroes it, however many Sets came before. EAGAIN
  // means the counter was already zero, which also counts as success.
  return ::read(fd_, &value, sizeof value) == sizeof value || errno == EAGAIN;
}

bool Event::IsSet() const noexcept {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

bool Event::Wait(std::optional<std::chrono::milliseconds> timeout) const noexcept {
  const Event* self = this;
  return WaitForAny(std::span<const Event* const>(&self, 1), timeout).status == WaitStatus::kSignalled;
}

WaitResult WaitForAny(std::span<const Event* const> events,
                      std::optional<std::chrono::milliseconds> timeout) noexcept {
  std::vector<pollfd> fds;
  fds.reserve(events.size());
  for (const Event* e : events) {
    if (e == nullptr || !e->Valid()) {
      errno = EBADF;
      return {WaitStatus::kFailed, 0};
    }
    fds.push_back(pollfd{e->NativeHandle(), POLLIN, 0});
  }
  using Clock = std::chrono::steady_clock;
  const auto deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
  for (;;) {
    // poll takes an int of milliseconds: a longer wait goes in steps of a
    // day, so that timeouts of weeks (a 32-bit count of milliseconds) hold.
    constexpr std::chrono::milliseconds::rep kLongestStep = 24LL * 3600 * 1000;
    int wait_ms = -1;
    if (timeout) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // Example: with a three-day timeout the first poll waits one day (86,400,000 ms) and then
      // loops. An expired deadline clamps to 0, so poll only checks once.
      wait_ms = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, kLongestStep));
    }
    const int n = ::poll(fds.data(), fds.size(), wait_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {WaitStatus::kFailed, 0};
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents & (POLLERR | POLLNVAL)) return {WaitStatus::kFailed, i};
      // Errors are checked before readiness and the lowest index wins, so when two events are set
      // the result names the earlier one in the span.
      if (fds[i].revents & POLLIN) return {WaitStatus::kSignalled, i};
    }
    // A zero return before the deadline means a one-day step ran out, and the loop polls again for
    // the time that is left.
    if (n == 0 && timeout && Clock::now() >= deadline) return {WaitStatus::kTimeout, 0};
  }
}

int LastError() noexcept { return errno; }

}  // namespace platform
