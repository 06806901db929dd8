#pragma once
// The service's status as the manager follows it (windowstools::
// NotifyServiceStatus), and the receiver that tells the page.
#include <atomic>
#include <cstdint>

#include "tools/windowstools/service_status.h"
#include "webview/window.h"

namespace vdm {

// The last notification value, 0 until the first one. Written by the
// subscription's thread, read by any thread.
class ServiceStatus : public windowstools::IServiceStatus {
 public:
  std::atomic<std::uintptr_t> Status{0};

  void StatusChange(std::uintptr_t status) override { Status.store(status); }
  bool IsRunning() const noexcept { return Status.load() == 8; }
  bool IsStopped() const noexcept { return Status.load() == 1; }
  std::uintptr_t GetStatus() const noexcept { return Status.load(); }
};

// Stores each change and, when a window is attached, has the page show it:
// "document.ServiceRunning(true);" when the service runs, "...(false);"
// otherwise, evaluated on the window thread. A notification that repeats
// the stored value does nothing.
class vdmServiceStatus : public ServiceStatus {
 public:
  explicit vdmServiceStatus(webview::Window* wb = nullptr) : wb_(wb) {}
  // Attaches or detaches (null) the window; any thread. Detach before the
  // window goes.
  void SetWebView(webview::Window* wb) noexcept { wb_.store(wb); }

  void StatusChange(std::uintptr_t status) override;

 private:
  std::atomic<webview::Window*> wb_;
};

}  // namespace vdm
