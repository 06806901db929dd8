#pragma once
// CProcessing: the processing of a run. It owns the global configuration,
// keeps one processing instance (CInstance) per virtual device whose control
// interface is present, follows the interfaces through its CWatcher,
// rebuilds every library instance when a global parameter changes, and
// waits for the stop event.
//
// Calling order (the run's thread): construction; Init; when it succeeded
// RunUntilStopped, then StopWatcher, which stops and removes every
// instance; destruction (which stops the watcher too, in case a failure
// skipped that step).
//
// Threads: AddInstance, StopInstance and RemoveInstance come from the
// thread of Init (the initial listing), the system's interface-notification
// threads and the run's thread (StopWatcher). The manager mutex serialises
// them; it is held while an instance is created and started and while a
// removed instance's threads are joined. Lock order: manager mutex, then an
// instance's mutex, then its channel's I/O mutex. Instances never take the
// manager mutex.
//
// Only one manager may ever exist in a process: the construction of a
// second throws std::runtime_error "Can not have multiple CProcessing
// instances". Registry failures while constructing or running propagate as
// RegistryError, a save path that cannot be created as std::runtime_error.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "config/config.h"
#include "config/event.h"
#include "devices/audio_driver_watcher.h"
#include "devices/instance_watcher.h"
#include "platform/event.h"
#include "processing/dyn_loader.h"
#include "processing/instance.h"

namespace norvex {

class CProcessing;

// The interface watcher of the manager: arrivals add instances, removals
// stop and then remove them.
class CWatcher : public CInstanceWatcher {
 public:
  explicit CWatcher(CProcessing* owner);
  ~CWatcher() override;

 protected:
  // A failure while adding (a device folder that cannot be made, the
  // registry) is logged as ERROR and ends that arrival's handling: the
  // notification thread must not see an exception.
  void OnArrival(const std::wstring& path) override;
  void OnRemoval(const std::wstring& path) override;
  void OnRemoved(const std::wstring& path) override;

 private:
  CProcessing* const owner_;
};

class CProcessing {
 public:
  // `library` is loaded and outlives the manager. Creates the save path and
  // the registry keys (CConfig), then claims the process's one manager.
  explicit CProcessing(helper::CDynLoader* library);
  virtual ~CProcessing();
  CProcessing(const CProcessing&) = delete;
  CProcessing& operator=(const CProcessing&) = delete;

  // Checks the library's audio settings, reads the global parameters, hands
  // the certificate paths to the library through the environment, registers
  // the endpoint client and starts the interface watcher, which creates and
  // starts an instance for every present device before Init returns. False
  // when the library is rejected or the watcher did not start.
  bool Init();
  // Follows the global parameters until `stop_event` is signalled; a change
  // reloads every instance once. The change notification is armed before
  // each read of the values (first in Init), so that no change goes unseen.
  // RegistryError "Cannot watch the registry" (from Init or from here) when
  // it cannot be armed.
  void RunUntilStopped(const platform::Event& stop_event);
  // Ends the interface notifications and stops and removes every instance.
  void StopWatcher();

  void AddInstance(const std::wstring& interface_path);
  void StopInstance(const std::wstring& interface_path);
  void RemoveInstance(const std::wstring& interface_path);

  // The device keys of the instances, in key order (for diagnostics and
  // tests).
  std::vector<std::wstring> InstanceKeys() const;

 private:
  void ArmGlobalWatch();
  void ReloadAllInstances();

  helper::CDynLoader* const library_;
  CWatcher watcher_;
  CAudioDriver_Watcher endpoint_client_;
  mutable std::mutex mutex_;
  std::map<std::wstring, std::shared_ptr<CInstance>> instances_;
  CConfig config_;
  CEvent change_event_;
};

}  // namespace norvex
