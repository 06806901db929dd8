/*
 * Wraps a manual-reset Win32 event in a movable owner of its handle, and waits on one or several
 * such events with an optional timeout. Wait is WaitForAny over a one-element list, so both share
 * the timeout and failure rules. Each failing call leaves a code in the thread's last error, which
 * LastError reads back.
 */
#include "platform/event.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

namespace platform {

// Manual reset and created unsignalled: once Set, it stays signalled for every waiter until Reset.
// If creation fails, the handle is null and the other calls fail with ERROR_INVALID_HANDLE.
Event::Event() : handle_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

Event::~Event() { Close(); }

Event::Event(Event&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Event& Event::operator=(Event&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

void Event::Close() noexcept {
  if (handle_ != nullptr) {
    ::CloseHandle(handle_);
    handle_ = nullptr;
  }
}

// On a null handle, the last error is set by hand so that LastError explains the false result.
bool Event::Set() noexcept {
  if (handle_ == nullptr) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return ::SetEvent(handle_) != FALSE;
}

bool Event::Reset() noexcept {
  if (handle_ == nullptr) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return ::ResetEvent(handle_) != FALSE;
}

// A zero-millisecond wait only tests the state; a manual-reset event stays signalled afterwards.
bool Event::IsSet() const noexcept {
  return handle_ != nullptr && ::WaitForSingleObject(handle_, 0) == WAIT_OBJECT_0;
}

bool Event::Wait(std::optional<std::chrono::milliseconds> timeout) const noexcept {
  const Event* self = this;
  return WaitForAny(std::span<const Event* const>(&self, 1), timeout).status == WaitStatus::kSignalled;
}

WaitResult WaitForAny(std::span<const Event* const> events,
                      std::optional<std::chrono::milliseconds> timeout) noexcept {
  // The list must have between 1 and MAXIMUM_WAIT_OBJECTS entries, since the handles are copied
  // into a fixed array of that size.
  if (events.empty() || events.size() > MAXIMUM_WAIT_OBJECTS) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return {WaitStatus::kFailed, 0};
  }
  HANDLE handles[MAXIMUM_WAIT_OBJECTS];
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i] == nullptr || !events[i]->Valid()) {
      ::SetLastError(ERROR_INVALID_HANDLE);
      return {WaitStatus::kFailed, 0};
    }
    handles[i] = events[i]->NativeHandle();
  }
  using Clock = std::chrono::steady_clock;
  // Without a timeout the deadline is never read and each step waits INFINITE.
  const auto deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
  for (;;) {
    // INFINITE is 0xFFFFFFFF milliseconds: longer finite waits go in steps
    // of a day so that they never turn into an endless one.
    constexpr std::chrono::milliseconds::rep kLongestStep = 24LL * 3600 * 1000;
    DWORD wait_ms = INFINITE;
    if (timeout) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // For a 3-day timeout, the first step is clamped to 86,400,000 ms. When it times out, the
      // loop waits again for what is left. A deadline already passed clamps to 0, which polls
      // once.
      wait_ms = static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, kLongestStep));
    }
    // WaitForMultipleObjects reports the lowest signalled index, which is
    // the list-order rule of this interface.
    const DWORD rc = ::WaitForMultipleObjects(static_cast<DWORD>(events.size()), handles, FALSE, wait_ms);
    // A return of WAIT_OBJECT_0 + 2 gives index 2. WAIT_FAILED, and any abandoned code, falls
    // through to kFailed.
    if (rc < WAIT_OBJECT_0 + events.size()) return {WaitStatus::kSignalled, rc - WAIT_OBJECT_0};
    if (rc == WAIT_TIMEOUT) {
      // A step ending before the deadline only means the one-day cap was hit, so the wait goes on.
      if (timeout && Clock::now() >= deadline) return {WaitStatus::kTimeout, 0};
      continue;
    }
    return {WaitStatus::kFailed, 0};
  }
}

int LastError() noexcept { return static_cast<int>(::GetLastError()); }

}  // namespace platform
