// The driver's control file: CreateFile with FILE_FLAG_OVERLAPPED, one
// overlapped ReadFile / WriteFile at a time, CancelIoEx and CloseHandle
// from any thread; handle notifications through CM_Register_Notification
// (CM_NOTIFY_FILTER_TYPE_DEVICEHANDLE), or RegisterDeviceNotification with
// DBT_DEVTYP_HANDLE where Configuration Manager has no notifications.
#include "platform/device_file.h"

#include <windows.h>
#include <cfgmgr32.h>
#include <dbt.h>

#include <mutex>

#include "config_manager.h"
#include "device_change_window.h"
#include "platform/device_wire.h"
#include "platform/error_codes.h"
#include "platform/event.h"

namespace platform {
namespace {

// The header's codes for what the system answers: a missing link is a
// missing file; an interface whose other end went away is a removed device.
uint32_t OpenError(DWORD error) {
  return error == ERROR_PATH_NOT_FOUND ? kErrorFileNotFound : static_cast<uint32_t>(error);
}

uint32_t RequestError(DWORD error) {
  switch (error) {
    case ERROR_BROKEN_PIPE:
    case ERROR_PIPE_NOT_CONNECTED:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_NOT_CONNECTED:
      return kErrorDeviceRemoved;
    default:
      return static_cast<uint32_t>(error);
  }
}

}  // namespace

// The handle and the one request. The mutex orders the calls that use the
// handle (starting, cancelling, closing) so that a handle value is never
// used after CloseHandle; each of them returns at once, so holding it never
// blocks for long. The waiting thread does not take it.
struct DeviceFile::State {
  std::mutex mutex;
  HANDLE handle = INVALID_HANDLE_VALUE;
  OVERLAPPED overlapped{};
  Event done;  // the request's completion event (manual reset)
  std::atomic<bool> pending{false};
};

DeviceFile::DeviceFile() : state_(std::make_unique<State>()) {}

DeviceFile::~DeviceFile() {
  Close();
  // The system writes into the request's OVERLAPPED until it completes;
  // after the cancellation above that is at once.
  if (state_->pending.load()) state_->done.Wait();
}

uint32_t DeviceFile::Open(std::wstring_view path, std::shared_ptr<DeviceFile>* out) {
  out->reset();
  constexpr std::wstring_view kPrefix = L"\\\\?\\";
  if (path.size() <= kPrefix.size() || path.substr(0, kPrefix.size()) != kPrefix) return kErrorInvalidName;
  const size_t split = path.find(L'\\', kPrefix.size());
  if (split == kPrefix.size()) return kErrorInvalidName;

  std::shared_ptr<DeviceFile> file(new DeviceFile());
  file->path_.assign(path);
  if (!file->state_->done.Valid()) return static_cast<uint32_t>(::GetLastError());
  HANDLE handle = ::CreateFileW(file->path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    file->closed_.store(true);
    return OpenError(::GetLastError());
  }
  file->state_->handle = handle;
  *out = std::move(file);
  return kErrorSuccess;
}

uint32_t DeviceFile::StartTransfer(IoDirection direction, void* buffer, uint32_t bytes) {
  State& st = *state_;
  if (closed_.load()) return kErrorInvalidHandle;
  if (st.pending.load()) return kErrorBusy;
  if (bytes == 0 || bytes > wire::kMaxTransferBytes) return kErrorInvalidParameter;
  std::lock_guard lock(st.mutex);
  if (closed_.load()) return kErrorInvalidHandle;
  st.done.Reset();
  st.overlapped = OVERLAPPED{};
  st.overlapped.hEvent = st.done.NativeHandle();
  st.pending.store(true);
  const BOOL ok = direction == IoDirection::kWrite
                      ? ::WriteFile(st.handle, buffer, bytes, nullptr, &st.overlapped)
                      : ::ReadFile(st.handle, buffer, bytes, nullptr, &st.overlapped);
  // A request that completed at once still signals its event and is
  // collected by WaitTransfer like any other.
  if (ok) return kErrorIoPending;
  const DWORD error = ::GetLastError();
  if (error == ERROR_IO_PENDING) return kErrorIoPending;
  st.pending.store(false);
  return RequestError(error);
}

uint32_t DeviceFile::WaitTransfer(uint32_t* transferred) {
  State& st = *state_;
  *transferred = 0;
  if (!st.pending.load()) return kErrorInvalidParameter;
  st.done.Wait();
  // The request has completed, so its result is read from the OVERLAPPED
  // alone: the handle (which Close may have released meanwhile) is not
  // used.
  DWORD moved = 0;
  const BOOL ok = ::GetOverlappedResult(st.handle, &st.overlapped, &moved, FALSE);
  const DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
  st.pending.store(false);
  if (ok) {
    *transferred = moved;
    return kErrorSuccess;
  }
  if (closed_.load()) return kErrorOperationAborted;
  return RequestError(error);
}

void DeviceFile::CancelIo() noexcept {
  State& st = *state_;
  std::lock_guard lock(st.mutex);
  if (!closed_.load() && st.pending.load()) ::CancelIoEx(st.handle, &st.overlapped);
}

void DeviceFile::Close() noexcept {
  State& st = *state_;
  std::lock_guard lock(st.mutex);
  if (closed_.exchange(true) || st.handle == INVALID_HANDLE_VALUE) return;
  ::CancelIoEx(st.handle, nullptr);
  ::CloseHandle(st.handle);
}

// Calls back one action at a time (the system calls from its thread pool).
class HandleNotification::Impl {
 public:
  explicit Impl(Callback callback) : callback_(std::move(callback)) {}
  ~Impl() {
    if (handle_ != nullptr) ConfigManager::Get().unregister_notification(handle_);
    window_.reset();
  }

  void Announce(HandleAction action) {
    std::lock_guard lock(mutex_);
    try {
      callback_(action);
    } catch (...) {
      // A callback must not throw into the system's thread.
    }
  }

  static DWORD CALLBACK OnEvent(HCMNOTIFICATION, PVOID context, CM_NOTIFY_ACTION action, PCM_NOTIFY_EVENT_DATA,
                                DWORD) {
    auto* self = static_cast<Impl*>(context);
    switch (action) {
      case CM_NOTIFY_ACTION_DEVICEQUERYREMOVE:
        self->Announce(HandleAction::kQueryRemove);
        break;
      case CM_NOTIFY_ACTION_DEVICEQUERYREMOVEFAILED:
        self->Announce(HandleAction::kQueryRemoveFailed);
        break;
      case CM_NOTIFY_ACTION_DEVICEREMOVEPENDING:
        self->Announce(HandleAction::kRemovePending);
        break;
      case CM_NOTIFY_ACTION_DEVICEREMOVECOMPLETE:
        self->Announce(HandleAction::kRemoveComplete);
        break;
      default:
        break;
    }
    return ERROR_SUCCESS;
  }

  uint32_t StartWindow(HANDLE handle) {
    DEV_BROADCAST_HANDLE filter{};
    filter.dbch_size = sizeof filter;
    filter.dbch_devicetype = DBT_DEVTYP_HANDLE;
    filter.dbch_handle = handle;
    window_ = std::make_unique<DeviceChangeWindow>();
    return window_->Start(reinterpret_cast<const DEV_BROADCAST_HDR&>(filter),
                          [this](WPARAM event, const DEV_BROADCAST_HDR& header) {
                            if (header.dbch_devicetype != DBT_DEVTYP_HANDLE) return TRUE;
                            if (event == DBT_DEVICEQUERYREMOVE) Announce(HandleAction::kQueryRemove);
                            if (event == DBT_DEVICEQUERYREMOVEFAILED) Announce(HandleAction::kQueryRemoveFailed);
                            if (event == DBT_DEVICEREMOVEPENDING) Announce(HandleAction::kRemovePending);
                            if (event == DBT_DEVICEREMOVECOMPLETE) Announce(HandleAction::kRemoveComplete);
                            return TRUE;
                          });
  }

  HCMNOTIFICATION handle_ = nullptr;

 private:
  std::mutex mutex_;
  Callback callback_;
  std::unique_ptr<DeviceChangeWindow> window_;
};

HandleNotification::HandleNotification(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HandleNotification::~HandleNotification() = default;

uint32_t HandleNotification::Register(const DeviceFile& file, Callback callback,
                                      std::unique_ptr<HandleNotification>* out) {
  out->reset();
  // The registration is made while the handle cannot be closed under it.
  std::lock_guard lock(file.state_->mutex);
  if (file.IsClosed()) return kErrorInvalidHandle;
  auto impl = std::make_unique<Impl>(std::move(callback));
  const ConfigManager& calls = ConfigManager::Get();
  if (!calls.HasNotifications()) {
    if (const uint32_t rc = impl->StartWindow(file.state_->handle)) return rc;
  } else {
    CM_NOTIFY_FILTER filter{};
    filter.cbSize = sizeof filter;
    filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEHANDLE;
    filter.u.DeviceHandle.hTarget = file.state_->handle;
    const CONFIGRET cr = calls.register_notification(&filter, impl.get(), &Impl::OnEvent, &impl->handle_);
    if (cr != CR_SUCCESS) {
      impl->handle_ = nullptr;
      return ConfigManagerError(cr);
    }
  }
  out->reset(new HandleNotification(std::move(impl)));
  return kErrorSuccess;
}

}  // namespace platform
