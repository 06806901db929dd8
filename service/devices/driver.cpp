/*
 * Implements the device channel. Open stores a shared handle and registers the removal callback,
 * and Transfer runs one pending request on a copy of the handle it holds. Cancel, Close and the
 * callback stop I/O from other threads through the cancelled flag and CancelIo. The callback
 * records RemovalState under the state mutex, and the condition variable carries it to
 * HandleDriverFailure.
 */
#include "devices/driver.h"

#include "logging/log.h"
#include "platform/error_codes.h"

namespace norvex {

CDriver::CDriver() = default;

// Closing first cancels any pending request; the notification is reset outside the I/O mutex,
// since its callback takes that mutex.
CDriver::~CDriver() {
  {
    std::lock_guard lock(io_mutex_);
    CloseLocked();
  }
  notification_.reset();
}

void CDriver::CloseLocked() {
  if (const auto old = handle_.exchange(nullptr)) {
    old->CancelIo();
    old->Close();
  }
}

bool CDriver::IsOpen() const noexcept { return handle_.load() != nullptr; }

RemovalState CDriver::GetRemovalState() const {
  std::lock_guard lock(state_mutex_);
  return state_;
}

bool CDriver::Open(const std::wstring& interface_path) {
  Close();
  // A Cancel from before this call is forgotten; one that lands after it is still seen by
  // Transfer's flag checks.
  cancelled_.store(false);
  std::shared_ptr<platform::DeviceFile> file;
  last_open_error_ = platform::DeviceFile::Open(interface_path + L"\\Control", &file);
  if (last_open_error_ != platform::kErrorSuccess) return false;
  handle_.store(std::move(file));
  RegisterRemovalNotification();
  return true;
}

bool CDriver::Transfer(bool write, void* buffer, uint32_t bytes) {
  const std::shared_ptr<platform::DeviceFile> handle = handle_.load();
  if (!handle || cancelled_.load()) return false;
  const uint32_t started =
      handle->StartTransfer(write ? platform::IoDirection::kWrite : platform::IoDirection::kRead, buffer, bytes);
  // Only a request left pending is waited on; any other start result, success included, makes the
  // transfer fail.
  if (started != platform::kErrorIoPending) return false;
  // A Cancel that ran between the check above and the start found nothing
  // pending to cancel; seeing its flag now cancels the request ourselves, so
  // the cancellation is never lost and the wait below never hangs.
  if (cancelled_.load()) handle->CancelIo();
  uint32_t moved = 0;
  const uint32_t result = handle->WaitTransfer(&moved);
  if (cancelled_.load() || result != platform::kErrorSuccess) return false;
  return moved == bytes;
}

void CDriver::Cancel() {
  {
    std::lock_guard lock(io_mutex_);
    cancelled_.store(true);
    if (const auto handle = handle_.load()) handle->CancelIo();
  }
  // Wake a HandleDriverFailure that waits for a removal's outcome; it looks
  // at the owner's stop flag again.
  std::lock_guard lock(state_mutex_);
  // Notifying under the state mutex means a waiter between its predicate check and its sleep
  // cannot miss this wake.
  state_changed_.notify_all();
}

void CDriver::Close() {
  std::lock_guard lock(io_mutex_);
  CloseLocked();
}

void CDriver::SetState(RemovalState state) {
  std::lock_guard lock(state_mutex_);
  state_ = state;
  state_changed_.notify_all();
}

void CDriver::RegisterRemovalNotification() {
  notification_.reset();
  // The state goes back to Watching before registering, so a QueryRemove left from the previous
  // handle no longer holds HandleDriverFailure's wait.
  SetState(RemovalState::Watching);
  const auto handle = handle_.load();
  const uint32_t rc = handle ? platform::HandleNotification::Register(
                                   *handle, [this](platform::HandleAction action) { OnHandleNotification(action); },
                                   &notification_)
                             : platform::kErrorInvalidHandle;
  if (rc != platform::kErrorSuccess) {
    NLOG(LogSeverity::kError) << L"CM_Register_Notification failed, error " << rc;
  }
}

void CDriver::OnHandleNotification(platform::HandleAction action) {
  switch (action) {
    case platform::HandleAction::kQueryRemove: {
      // The state is set before I/O is cancelled, so the audio thread whose transfer then fails
      // finds QueryRemove and waits for the outcome instead of reading a stale state.
      SetState(RemovalState::QueryRemove);
      std::lock_guard lock(io_mutex_);
      cancelled_.store(true);
      if (const auto handle = handle_.load()) handle->CancelIo();
      break;
    }
    case platform::HandleAction::kQueryRemoveFailed:
      SetState(RemovalState::RemoveCancelled);
      break;
    case platform::HandleAction::kRemovePending:
    case platform::HandleAction::kRemoveComplete:
      SetState(RemovalState::Removed);
      break;
  }
}

bool CDriver::HandleDriverFailure(const CDriverOwner& owner) {
  // An open, uncancelled handle means an ordinary I/O failure: the caller stays in its transfer
  // loop.
  if (handle_.load() != nullptr && !cancelled_.load()) return false;
  {
    // Closing our handle lets a pending query-remove go on.
    std::lock_guard lock(io_mutex_);
    CloseLocked();
  }
  if (owner.IsStopRequested()) return true;
  if (owner.IsReloadRequested()) return false;
  RemovalState outcome;
  {
    std::unique_lock lock(state_mutex_);
    // Any state other than QueryRemove ends the wait at once; after it, every outcome other than
    // Removed is logged as a cancelled removal.
    state_changed_.wait(lock, [&] { return state_ != RemovalState::QueryRemove || owner.IsStopRequested(); });
    outcome = state_;
  }
  // Woken by a stop before the system decided: nothing to report.
  if (outcome == RemovalState::QueryRemove) return true;
  if (outcome == RemovalState::Removed) {
    NLOG_ASYNC(LogSeverity::kInfo) << L"Audio driver has been removed for " << owner.GetDisplayName();
  } else {
    NLOG_ASYNC(LogSeverity::kInfo) << L"Audio driver has been tried removed, but cancelled for "
                                   << owner.GetDisplayName();
  }
  return true;
}

}  // namespace norvex
