#pragma once
// Device notifications as WM_DEVICECHANGE messages to a message-only window
// (RegisterDeviceNotification), for systems whose Configuration Manager has
// no notifications (before Windows 8, and Wine).
//
// The window lives on a thread of its own, which calls the handler one
// message at a time. Destruction closes the window and waits for that
// thread, so a handler call in progress has returned; it must not happen
// inside the handler.
#include <windows.h>
#include <dbt.h>

#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace platform {

class DeviceChangeWindow {
 public:
  // `event` is the message's WPARAM (DBT_DEVICEARRIVAL ...), `header` its
  // broadcast data (never null). The handler's answer is the message's
  // result (TRUE grants a query-remove).
  using Handler = std::function<BOOL(WPARAM event, const DEV_BROADCAST_HDR& header)>;

  DeviceChangeWindow() = default;
  ~DeviceChangeWindow();
  DeviceChangeWindow(const DeviceChangeWindow&) = delete;
  DeviceChangeWindow& operator=(const DeviceChangeWindow&) = delete;

  // Starts the thread, creates the window and registers `filter` (its
  // dbch_size bytes are copied). 0, or the error of the window or the
  // registration; after a failure nothing is left running. Once only.
  uint32_t Start(const DEV_BROADCAST_HDR& filter, Handler handler);

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void Run(uint32_t* result, HANDLE started);

  std::vector<uint8_t> filter_;
  Handler handler_;
  std::thread thread_;
  HWND window_ = nullptr;
};

}  // namespace platform
