#include "processing/processing_manager.h"

#include <atomic>
#include <filesystem>
#include <stdexcept>

#include "config/config_errors.h"
#include "config/text.h"
#include "devices/device_key.h"
#include "logging/log.h"
#include "platform/device_interface.h"
#include "platform/registry.h"
#include "processing/certificate_environment.h"

namespace norvex {

namespace {

// Set by the first manager of the process and never cleared.
std::atomic<bool> g_manager_created{false};

}  // namespace

// ---------------------------------------------------------------------------
// CWatcher

CWatcher::CWatcher(CProcessing* owner) : CInstanceWatcher(platform::kControlInterfaceClass), owner_(owner) {}

CWatcher::~CWatcher() = default;

void CWatcher::OnArrival(const std::wstring& path) {
  try {
    owner_->AddInstance(path);
  } catch (const std::exception& e) {
    NLOG(LogSeverity::kError) << L"Failed to add instance for " << path << L": " << e.what();
  }
}

void CWatcher::OnRemoval(const std::wstring& path) { owner_->StopInstance(path); }

void CWatcher::OnRemoved(const std::wstring& path) { owner_->RemoveInstance(path); }

// ---------------------------------------------------------------------------
// CProcessing

CProcessing::CProcessing(helper::CDynLoader* library) : library_(library), watcher_(this) {
  if (g_manager_created.exchange(true)) throw std::runtime_error("Can not have multiple CProcessing instances");
}

CProcessing::~CProcessing() {
  // Normally done by the run already; after a failure it must still happen
  // while the map and the mutex that the handlers use exist.
  StopWatcher();
}

bool CProcessing::Init() {
  const char* version = library_->GetVersion()();
  NLOG(LogSeverity::kInfo) << L"Arvix" << L" Version " << FromUtf8(version != nullptr ? version : "");
  if (library_->GetAudioInputCount()() != 1 || library_->GetAudioOutputCount()() != 1 ||
      library_->GetChannelCount()() != 2 || library_->GetSampleRate()() != 48000) {
    NLOG(LogSeverity::kError) << L"The DLL has incompatible settings with this software";
    return false;
  }
  // Watched before the first read, so that a change made while the present
  // devices are being started is not missed (RunUntilStopped sees it).
  ArmGlobalWatch();
  config_.LoadGlobal();
  PublishCertificatePaths(config_);
  endpoint_client_.Register();
  return watcher_.Start();
}

void CProcessing::ArmGlobalWatch() {
  const uint32_t rc = config_.ParametersKey.Key().NotifyChange(
      false,
      platform::registry::kNotifyChangeName | platform::registry::kNotifyChangeLastSet |
          platform::registry::kNotifyThreadAgnostic,
      &change_event_.Native());
  if (rc != 0) throw RegistryError(kCannotWatchRegistry, rc);
}

void CProcessing::RunUntilStopped(const platform::Event& stop_event) {
  const platform::Event* events[] = {&stop_event, &change_event_.Native()};
  for (;;) {
    // The stop event stays signalled: it is the process's, and others may
    // look at it after the run. The change event is ours and reset here.
    const platform::WaitResult result = platform::WaitForAny(events);
    if (result.status != platform::WaitStatus::kSignalled) throw EventError(kWaitForEventFailed, 0xFFFFFFFF);
    if (result.index == 0) return;
    if (!change_event_.Native().Reset()) throw EventError(kCannotResetEvent, platform::kErrorGenFailure);
    // The watch fires once. Armed again before the values are read, a change
    // written while this one is read and applied fires it and is read on the
    // next turn; armed after the reload, such a change would go unseen until
    // some later change.
    ArmGlobalWatch();
    if (config_.ReloadGlobal()) {
      NLOG(LogSeverity::kInfo) << L"Global parameters changed, reloading all units";
      PublishCertificatePaths(config_);
      ReloadAllInstances();
    }
  }
}

void CProcessing::ReloadAllInstances() {
  std::lock_guard lock(mutex_);
  for (auto& [key, instance] : instances_) instance->RequestReload();
}

void CProcessing::StopWatcher() { watcher_.Stop(); }

void CProcessing::AddInstance(const std::wstring& interface_path) {
  const std::wstring key = MakeDeviceKey(interface_path);
  NLOG(LogSeverity::kVerb) << L"Instance added: " << key;
  std::lock_guard lock(mutex_);
  std::shared_ptr<CConfigInstance> config = config_.GetInstanceConfig(key);
  if (!config) return;

  const std::filesystem::path folder = std::filesystem::path(config_.SavePath) / key;
  if (!std::filesystem::exists(folder)) std::filesystem::create_directory(folder);

  std::shared_ptr<CInstance> instance;
  try {
    instance = std::make_shared<CInstance>(library_, interface_path, std::move(config));
  } catch (const std::runtime_error& e) {
    NLOG(LogSeverity::kError) << L"Failed to create instance : " << e.what();
    return;
  } catch (...) {
    NLOG(LogSeverity::kError) << L"Failed to create instance";
    return;
  }
  const auto [entry, inserted] = instances_.emplace(key, instance);
  if (inserted) entry->second->StartThread();
}

void CProcessing::StopInstance(const std::wstring& interface_path) {
  const std::wstring key = MakeDeviceKey(interface_path);
  std::lock_guard lock(mutex_);
  if (const auto it = instances_.find(key); it != instances_.end()) it->second->RequestStop();
}

void CProcessing::RemoveInstance(const std::wstring& interface_path) {
  const std::wstring key = MakeDeviceKey(interface_path);
  {
    std::lock_guard lock(mutex_);
    const auto it = instances_.find(key);
    if (it == instances_.end()) return;
    instances_.erase(it);  // the last reference: stops and joins the instance here
    config_.Instances.erase(key);
  }
  NLOG(LogSeverity::kVerb) << L"Instance removed: " << key;
}

std::vector<std::wstring> CProcessing::InstanceKeys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::wstring> keys;
  for (const auto& [key, instance] : instances_) keys.push_back(key);
  return keys;
}

}  // namespace norvex
