#pragma once
// Files on device interfaces and the notifications about their handles: the
// CreateFile / WriteFile / ReadFile / GetOverlappedResult / CancelIoEx /
// CloseHandle and CM_Register_Notification(device handle) of the system, for
// the virtual audio driver's control interface.
//
// A DeviceFile is one open handle. It is shared (std::shared_ptr) so that
// one thread may close it while another is blocked in a request: the
// blocked request then completes with ERROR_OPERATION_ABORTED, and the
// underlying descriptor is released only when the last holder lets go.
//
// Requests are overlapped in the Windows sense but one at a time: a thread
// starts a request (StartTransfer answers ERROR_IO_PENDING) and then waits
// for its completion (WaitTransfer). CancelIo and Close may be called from
// any thread at any time and return at once; the waiting thread wakes
// within microseconds. The start and the wait belong to one thread at a
// time (the channel's I/O thread).
//
// Results are Windows error codes (platform/error_codes.h):
//   ERROR_FILE_NOT_FOUND       no such interface (or its driver is gone)
//   ERROR_INVALID_NAME         the path is not "<symbolic link>\<file>"
//   ERROR_SHARING_VIOLATION    another handle holds the device exclusively
//   ERROR_INVALID_PARAMETER    a request of 0 bytes or of more than
//                              wire::kMaxTransferBytes (the size is not
//                              checked against frames: the control file
//                              takes requests of any length)
//   ERROR_OPERATION_ABORTED    the request was cancelled or the handle closed
//   ERROR_DEVICE_REMOVED       the device went away under the handle
//   ERROR_INVALID_HANDLE       the handle is closed
//   ERROR_BUSY                 a request is already pending on the handle
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

enum class IoDirection { kWrite, kRead };

class DeviceFile {
 public:
  // Opens "<symbolic link>\<file name>" for reading and writing without
  // sharing. The symbolic link is matched without regard to case, as
  // Windows matches it. Blocks at most a few seconds when the driver does
  // not answer (then ERROR_WAIT_TIMEOUT).
  static uint32_t Open(std::wstring_view path, std::shared_ptr<DeviceFile>* out);

  ~DeviceFile();
  DeviceFile(const DeviceFile&) = delete;
  DeviceFile& operator=(const DeviceFile&) = delete;

  // Starts one request on `bytes` bytes of `buffer` (read into it or write
  // from it). ERROR_IO_PENDING when started; any other code means nothing
  // was started. The buffer must stay valid until WaitTransfer returns.
  uint32_t StartTransfer(IoDirection direction, void* buffer, uint32_t bytes);
  // Waits without time-out for the started request. 0 on completion, with
  // the bytes moved in `transferred` (which may be fewer than asked: the
  // caller decides whether a short completion is acceptable); otherwise the
  // error code of the request.
  uint32_t WaitTransfer(uint32_t* transferred);

  // Cancels the pending request, if any; a request started later is not
  // affected. Any thread; never blocks.
  void CancelIo() noexcept;
  // Cancels the pending request and closes the handle: the driver sees the
  // handle closed at once. Any thread; never blocks; closing twice is fine.
  void Close() noexcept;
  bool IsClosed() const noexcept { return closed_.load(); }

  const std::wstring& Path() const noexcept { return path_; }
  // The driver's number for this handle (used by HandleNotification; 0 on
  // Windows, where the system keeps that number).
  uint32_t HandleId() const noexcept { return handle_id_; }
  // Where the interface's socket is, for HandleNotification (empty on
  // Windows, where the interface is a device object, not a socket).
  const std::string& SocketName() const noexcept { return socket_name_; }

 private:
  friend class HandleNotification;  // registers for the handle itself
  struct State;  // the system's handle and the pending request
  DeviceFile();

  std::wstring path_;
  std::string socket_name_;
  uint32_t handle_id_ = 0;
  std::atomic<bool> closed_{false};
  std::unique_ptr<State> state_;
};

enum class HandleAction { kQueryRemove, kQueryRemoveFailed, kRemovePending, kRemoveComplete };

// A registration for the notifications about one device handle. The
// callback runs on the registration's own thread, one call at a time:
// query-remove when the system asks to remove the device (the holder should
// close its handle; the system waits a few seconds for it), then either
// query-remove failed (the removal was cancelled: the device stays and may
// be opened again) or remove complete. The registration outlives the handle
// it was made for, so a holder that closed its handle still learns how the
// removal ended. When the driver disappears without a removal (its host
// died), the callback receives remove complete.
class HandleNotification {
 public:
  using Callback = std::function<void(HandleAction)>;

  // Registers for the open handle `file`. 0 or an error code
  // (ERROR_INVALID_HANDLE for a closed handle, ERROR_FILE_NOT_FOUND when the
  // device is gone).
  static uint32_t Register(const DeviceFile& file, Callback callback,
                           std::unique_ptr<HandleNotification>* out);

  // Unregisters: waits until a callback in progress has returned. Must not
  // be called from the callback itself (as CM_Unregister_Notification).
  ~HandleNotification();
  HandleNotification(const HandleNotification&) = delete;
  HandleNotification& operator=(const HandleNotification&) = delete;

 private:
  class Impl;  // the system's registration and the thread that calls back
  explicit HandleNotification(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
