#pragma once
// Manual-reset events and waiting for any of several, as Windows events.
//
// An Event is created unsignalled. Set() signals it until Reset(); every
// waiter sees a signalled event. Any thread may call any operation; an
// Event is not copyable but may be moved. On Linux it is an eventfd, so it
// can also be waited on with poll() by other parts of the platform layer
// (NativeHandle()).
//
// Failures never throw: they return false / WaitResult::kFailed and leave
// errno-style codes in LastError().
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

namespace platform {

class Event {
 public:
  Event();                      // creates the event; Valid() tells whether it worked
  ~Event();
  Event(Event&& other) noexcept;
  Event& operator=(Event&& other) noexcept;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

#ifdef _WIN32
  bool Valid() const noexcept { return handle_ != nullptr; }
#else
  bool Valid() const noexcept { return fd_ >= 0; }
#endif
  bool Set() noexcept;
  bool Reset() noexcept;
  bool IsSet() const noexcept;
  void Close() noexcept;

  // Waits until signalled or until the timeout passes; nullopt waits forever.
  // Returns true when signalled.
  bool Wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt) const noexcept;

#ifdef _WIN32
  // The event's HANDLE, for WaitForMultipleObjects and the registry's
  // notifications inside the platform layer.
  void* NativeHandle() const noexcept { return handle_; }

 private:
  void* handle_ = nullptr;
#else
  int NativeHandle() const noexcept { return fd_; }

 private:
  int fd_ = -1;
#endif
};

enum class WaitStatus { kSignalled, kTimeout, kFailed };

struct WaitResult {
  WaitStatus status;
  size_t index;  // the first signalled event in list order when kSignalled
};

// Waits until any of the events is signalled. When several are, the first in
// the list wins. The events are not reset. Invalid events make the wait fail.
WaitResult WaitForAny(std::span<const Event* const> events,
                      std::optional<std::chrono::milliseconds> timeout = std::nullopt) noexcept;

// The last system error code of the calling thread (errno on Linux,
// GetLastError() on Windows).
int LastError() noexcept;

}  // namespace platform
