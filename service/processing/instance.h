#pragma once
// CInstance: the processing of one virtual device. Its instance thread
// creates a library instance for the device, opens the device and moves the
// audio block by block between the driver and the library; a registry
// watcher thread follows the device's instance key while the audio flows,
// so that a new name, new ports or a new password take effect without a
// break; a reload request (new global parameters) rebuilds the library
// instance.
//
// Threads:
//   - the instance thread (StartThread): cycles of library instance, device
//     and transfer phases, at time-critical priority while the device is
//     open; it logs only asynchronously inside the transfer loop;
//   - the registry watcher (one per transfer phase) and the library's update
//     thread, both joined by the instance thread;
//   - other threads call StartThread, RequestStop, RequestReload and the
//     destructor (the processing manager, under its mutex), never the
//     instance's own threads.
// Lock order: the manager's mutex, then the instance mutex, then the
// channel's I/O mutex. The stop and reload flags are atomics, set under the
// instance mutex and followed by a wake-up and a cancellation of the
// pending device request, so that a blocked transfer or a retry wait ends
// at once.
//
// Ownership: the processing manager holds the only long-lived reference;
// the configuration is shared with the manager's configuration map; the
// library loader is not owned and outlives every instance.
//
// Failures: an exception on the instance thread or the registry watcher is
// logged (FATAL, or WARN "Registry lost for " when the instance key is
// gone) and stops only this instance; it stays silent until its device is
// removed.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "config/event.h"
#include "devices/driver.h"
#include "logging/trace_events.h"
#include "platform/event.h"
#include "processing/dyn_loader.h"
#include "processing/processing_instance.h"
#include "processing/published_name.h"

namespace norvex {

class CInstance {
 public:
  // Display name and published name start as the device key; no thread.
  CInstance(helper::CDynLoader* library, std::wstring interface_path, std::shared_ptr<CConfigInstance> config);
  // RequestStop, then joins the instance thread. Must not run on one of the
  // instance's own threads.
  virtual ~CInstance();
  CInstance(const CInstance&) = delete;
  CInstance& operator=(const CInstance&) = delete;

  // Clears the stop and reload flags and starts the instance thread; when
  // a thread was started before, logs FATAL "Thread already running for ".
  void StartThread();
  // Asks the instance to end: stop flag, cancelled channel, wake-up. Does
  // not wait.
  void RequestStop();
  // Asks the instance to rebuild its library instance (new global
  // parameters). Does nothing while an earlier request is pending; returns
  // whether this call made the request.
  bool RequestReload();

  const std::wstring& DeviceKey() const noexcept { return device_key_; }
  const std::wstring& InterfacePath() const noexcept { return interface_path_; }
  std::wstring DisplayName() const;
  bool IsStopRequested() const noexcept { return stop_.load(); }

 private:
  class DriverOwner;

  void RunThread();
  // One library-instance cycle: watch, configuration, library instance,
  // driver loop, end of cycle. A lost instance key sets the stop flag.
  void RunCycle(std::span<int32_t> audio);
  void RunDriverLoop(std::span<int32_t> audio, float* buffer_in, float* buffer_out);
  void EndCycle(trace::Activity& loop);
  void RunRegistryWatcher(CEvent* watcher_stop);
  void HandleRegistryChange(uint32_t mask);
  // Arms the one-shot change notification of the instance key on the
  // registry change event; RegistryError "Cannot watch the registry".
  void ArmRegistryWatch();
  // Opens the instance key afresh at the start of a cycle. A cycle that
  // follows a reload would otherwise arm a second watch on a handle whose
  // watch of the cycle before never fired (the key did not change); such a
  // registration, with the event handle it holds, lasts as long as the key
  // handle, so every reload would leave one behind per device. Closing the
  // old handle ends them. RegistryError "Cannot open from registry." when
  // the key is gone, which the cycle treats as a lost registry.
  void ReopenInstanceKey();
  // Under the instance mutex: display name, published name, thread name and
  // the wrapper's name.
  void SetDisplayNameLocked(const std::wstring& name);
  void StartWebServerLocked();

  helper::CDynLoader* const library_;
  const std::wstring interface_path_;
  const std::shared_ptr<CConfigInstance> config_;
  const std::wstring device_key_;
  std::wstring display_name_;  // under mutex_
  CPublishedName published_name_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  CDriver channel_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> reload_{false};
  // Ends the transfer loop's back-off wait; set with every stop and reload.
  platform::Event wake_event_;

  // State of the current cycle: made and ended by the instance thread; the
  // registry watcher uses them during a transfer phase under mutex_.
  CEvent registry_event_;
  std::unique_ptr<CProcessingInstance> wrapper_;
  std::unique_ptr<DriverOwner> owner_;
};

}  // namespace norvex
