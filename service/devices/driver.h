#pragma once
// CDriver: a processing instance's channel to its virtual audio device: the
// open handle on the device's control interface, whole-block transfers,
// cancellation from other threads, and the query-remove handshake.
//
// Threads. The instance's audio thread calls Open, Transfer, Close and
// HandleDriverFailure. Any thread may call Cancel (the processing manager
// to reload, the instance to stop). The handle-notification callback runs
// on the notification's own thread. The handle is swapped only by atomic
// exchange under the I/O mutex, so exactly one party closes it; Transfer
// reads it without the mutex and keeps the handle alive while it waits, so
// a close from another thread ends a blocked transfer at once instead of
// pulling the handle from under it. The state mutex carries RemovalState
// from the callback to HandleDriverFailure; the callback takes the state
// mutex and the I/O mutex one after the other, never nested.
//
// Lock order for callers: the instance's mutex before the I/O mutex.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/device_file.h"

namespace norvex {

enum class RemovalState : int {
  Idle = 0,             // the channel is created
  Watching = 1,         // a handle notification has just been (re)registered
  QueryRemove = 2,      // the system asks whether the device may be removed
  RemoveCancelled = 3,  // the removal was cancelled
  Removed = 4,          // the removal is pending or complete
};

// What HandleDriverFailure needs to know of the processing instance that
// owns the channel. Called on the instance's audio thread.
class CDriverOwner {
 public:
  virtual ~CDriverOwner() = default;
  virtual bool IsStopRequested() const = 0;
  virtual bool IsReloadRequested() const = 0;
  // The instance's current display name, for the removal messages.
  virtual std::wstring GetDisplayName() const = 0;
};

class CDriver {
 public:
  CDriver();
  // Closes the handle (cancelling a pending request) and ends the handle
  // notification.
  virtual ~CDriver();
  CDriver(const CDriver&) = delete;
  CDriver& operator=(const CDriver&) = delete;

  // Opens "<interface path>\Control" after closing any handle held, clears
  // the cancelled flag and registers the handle notification (whose failure
  // is only logged). False when the device cannot be opened; the system's
  // code is then in LastOpenError().
  bool Open(const std::wstring& interface_path);
  // Moves exactly `bytes` bytes (write: from the buffer to the device; read:
  // into the buffer). False when the handle is closed, the channel is
  // cancelled, the request fails or completes with another count.
  bool Transfer(bool write, void* buffer, uint32_t bytes);
  // Marks the channel cancelled and cancels the pending request; the handle
  // stays open. Also wakes HandleDriverFailure waiting for a removal's
  // outcome, so that a stop never waits on the system.
  void Cancel();
  // Cancels the pending request and closes the handle.
  void Close();
  // (Re)registers the handle notification for the current handle. Called by
  // Open on the audio thread.
  void RegisterRemovalNotification();

  // After a failed transfer: true when the audio loop must leave its
  // transfer loop and open the device again (the device is being removed,
  // or the instance stops), false for an ordinary failure or while a reload
  // is under way. Closes the handle when the channel was cancelled or the
  // handle is gone, waits while the system decides a query-remove, and logs
  // the outcome through the asynchronous logger.
  bool HandleDriverFailure(const CDriverOwner& owner);

  bool IsOpen() const noexcept;
  bool IsCancelled() const noexcept { return cancelled_.load(); }
  RemovalState GetRemovalState() const;
  uint32_t LastOpenError() const noexcept { return last_open_error_; }

 private:
  void OnHandleNotification(platform::HandleAction action);
  void SetState(RemovalState state);
  // Under the I/O mutex: takes the handle away, cancels and closes it.
  void CloseLocked();

  std::mutex io_mutex_;
  std::atomic<std::shared_ptr<platform::DeviceFile>> handle_;
  std::atomic<bool> cancelled_{false};
  mutable std::mutex state_mutex_;
  std::condition_variable state_changed_;
  RemovalState state_ = RemovalState::Idle;
  std::unique_ptr<platform::HandleNotification> notification_;
  uint32_t last_open_error_ = 0;
};

}  // namespace norvex
