/*
 * Runs a message-only window on its own thread that receives WM_DEVICECHANGE for a registered
 * filter and passes each message to the handler. Start copies the filter, launches the thread and
 * blocks until Run signals whether the window and registration succeeded. Run then pumps messages
 * until the destructor's WM_CLOSE destroys the window, which ends the loop, and it unregisters
 * afterwards. The window finds its object through GWLP_USERDATA.
 */
#include "device_change_window.h"

#include "platform/error_codes.h"

namespace platform {

DeviceChangeWindow::~DeviceChangeWindow() {
  // A thread never started, or one already joined after a failed Start, leaves nothing to stop.
  if (!thread_.joinable()) return;
  // window_ is set only after a successful registration; the window is destroyed on its own thread
  // through WM_CLOSE.
  if (window_ != nullptr) ::PostMessageW(window_, WM_CLOSE, 0, 0);
  thread_.join();
}

uint32_t DeviceChangeWindow::Start(const DEV_BROADCAST_HDR& filter, Handler handler) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&filter);
  filter_.assign(bytes, bytes + filter.dbch_size);
  handler_ = std::move(handler);
  HANDLE started = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (started == nullptr) return static_cast<uint32_t>(::GetLastError());
  uint32_t result = kErrorGenFailure;
  // result lives on Start's stack; that holds because Run writes it before setting the event that
  // Start waits for.
  thread_ = std::thread([this, &result, started] { Run(&result, started); });
  ::WaitForSingleObject(started, INFINITE);
  ::CloseHandle(started);
  // On failure Run has already returned, so this join ends at once.
  if (result != kErrorSuccess) thread_.join();
  return result;
}

LRESULT CALLBACK DeviceChangeWindow::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DEVICECHANGE && lparam != 0) {
    auto* self = reinterpret_cast<DeviceChangeWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    // Messages that arrive before the pointer is stored find none and are answered TRUE.
    if (self != nullptr) return self->handler_(wparam, *reinterpret_cast<const DEV_BROADCAST_HDR*>(lparam));
    return TRUE;
  }
  if (message == WM_CLOSE) {
    ::DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    ::PostQuitMessage(0);
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

void DeviceChangeWindow::Run(uint32_t* result, HANDLE started) {
  static const wchar_t kClassName[] = L"ArvixDeviceChange";
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = kClassName;
  ::RegisterClassExW(&window_class);  // fails harmlessly when registered before
  HWND window = ::CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  window_class.hInstance, nullptr);
  if (window == nullptr) {
    *result = static_cast<uint32_t>(::GetLastError());
    ::SetEvent(started);
    return;
  }
  ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  HDEVNOTIFY registration = ::RegisterDeviceNotificationW(window, filter_.data(), DEVICE_NOTIFY_WINDOW_HANDLE);
  if (registration == nullptr) {
    const auto error = static_cast<uint32_t>(::GetLastError());
    ::DestroyWindow(window);
    *result = error != 0 ? error : kErrorNotSupported;
    ::SetEvent(started);
    return;
  }
  window_ = window;
  *result = kErrorSuccess;
  ::SetEvent(started);
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
  ::UnregisterDeviceNotification(registration);
}

}  // namespace platform
