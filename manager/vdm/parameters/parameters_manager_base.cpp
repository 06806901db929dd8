/*
 * Keeps one parameter record in memory and in sync with one registry key. Init opens the key, or
 * creates it and saves the defaults into it, then starts a RegistryWatch. The watch's hooks open
 * the key, read-write when allowed and read-only otherwise, and call Reload on each change. Reload
 * reads the key over the record under mu, lets the derived class adjust it through AfterLoad, and
 * then calls the update callback outside the lock. Saves reopen the key for writing every time, so
 * without write rights every save returns ErrSaveFailed. Only the two record types instantiated at
 * the end can be used.
 */
#include "vdm/parameters/parameters_manager_base.h"

#include "common/registry_layout.h"
#include "platform/error_codes.h"
#include "platform/text.h"
#include "tools/winregistry/type_error.h"
#include "tools/winregistry/winregistry.h"
#include "vdm/parameters/parameters.h"
#include "tools/plog/plog.h"

namespace parameters {
namespace reg = platform::registry;

const errors::Error& ErrSaveFailed() {
  // Every failed save returns this one error, and the system error code is dropped.
  static const errors::Error err = errors::New("failed to save configuration in registry");
  return err;
}

namespace {

regwatch::Hooks LogHooks() {
  regwatch::Hooks hooks;
  // The hooks only log the watch's lifecycle, all at severity 9.
  hooks.on_started = [] { plog::Level(9, "WatchRegistry started"); };
  hooks.on_notifier_started = [] { plog::Level(9, "WatchRegistry RegNotifyChangeKeyValue..."); };
  hooks.on_change = [] { plog::Level(9, "Registry Got change"); };
  hooks.on_notifier_stopped = [] { plog::Level(9, "WatchRegistry RegNotifyChangeKeyValue stopped"); };
  hooks.on_waiting = [] { plog::Level(9, "WatchRegistry wait changes..."); };
  hooks.on_stopping = [] { plog::Level(9, "WatchRegistry stop wait"); };
  hooks.on_stopped = [] { plog::Level(9, "WatchRegistry stopped"); };
  return hooks;
}

// These overloads let the template log either record type through its own Describe.
std::string Shown(const Parameters& p) { return Describe(p); }
std::string Shown(const UserParameters& p) { return Describe(p); }

}  // namespace

template <class Record>
ParametersManagerBase<Record>::ParametersManagerBase(reg::Hive hive_, const std::string& product,
                                                     updateParametersCB cb)
    : hive(hive_),
      updatecb(std::move(cb)),
      key_param(platform::ToUtf8(arvix::layout::ManagerParametersPath(platform::FromUtf8(product)))),
      wg([this] {
        regwatch::Hooks hooks = LogHooks();
        hooks.open = [this](reg::Key& key) {
          const std::wstring path = platform::FromUtf8(key_param);
          // Falling back to read-only lets an unprivileged manager still watch and reload the
          // global key.
          if (reg::Key::Open(hive, path, reg::kKeyRead | reg::kKeyWrite, key) == 0) return true;
          return reg::Key::Open(hive, path, reg::kKeyRead, key) == 0;
        };
        hooks.reload = [this](const reg::Key& key, bool notify) { Reload(key, notify); };
        return hooks;
      }()) {}

template <class Record>
ParametersManagerBase<Record>::~ParametersManagerBase() {
  wg.Stop();
}

template <class Record>
errors::Error ParametersManagerBase<Record>::Init() {
  const std::wstring path = platform::FromUtf8(key_param);
  reg::Key key;
  uint32_t code = reg::Key::Open(hive, path, reg::kKeyRead, key);
  // Only a missing key is created; any other open failure, such as a denied one, is returned as it
  // is.
  if (code == platform::kErrorFileNotFound) {
    code = reg::Key::Create(hive, path, reg::kKeyRead | reg::kKeyWrite, key);
    if (code != 0) {
      const errors::Error err = winregistry::SystemError(code);
      plog::Level(2, "Can not create registry key for software %s", err.Text());
      return err;
    }
    // The watch has not started yet, but the record is still only touched under mu.
    std::lock_guard lock(mu);
    winregistry::Save(key, "", record);  // a failure here shows at the next save
  } else if (code != 0) {
    return winregistry::SystemError(code);
  }
  // The key is closed here, because the watch opens its own key through the open hook.
  key.Close();
  wg.Start(true);
  return {};
}

template <class Record>
Record ParametersManagerBase<Record>::GetAllParameters() {
  std::lock_guard lock(mu);
  return record;
}

template <class Record>
errors::Error ParametersManagerBase<Record>::SetAllParameters(const Record& replacement) {
  std::lock_guard lock(mu);
  // The record is replaced even if the save fails, so memory and registry can differ until the
  // next reload.
  record = replacement;
  return SaveLocked();
}

template <class Record>
errors::Error ParametersManagerBase<Record>::SaveLocked() {
  reg::Key key;
  // Callers must hold mu. Without write rights the open fails and the save fails with it.
  if (reg::Key::Open(hive, platform::FromUtf8(key_param), reg::kKeyRead | reg::kKeyWrite, key) != 0) {
    return ErrSaveFailed();
  }
  if (winregistry::Save(key, "", record)) return ErrSaveFailed();
  return {};
}

template <class Record>
errors::Error ParametersManagerBase<Record>::Save() {
  std::lock_guard lock(mu);
  return SaveLocked();
}

template <class Record>
errors::Error ParametersManagerBase<Record>::LoadLocked(const reg::Key& key) {
  // The load reads over the current record, so values missing in the registry keep their values in
  // memory.
  return winregistry::Load(key, "", &record);
}

template <class Record>
errors::Error ParametersManagerBase<Record>::Load() {
  reg::Key key;
  if (const uint32_t code = reg::Key::Open(hive, platform::FromUtf8(key_param), reg::kKeyRead, key); code != 0) {
    return winregistry::SystemError(code);
  }
  std::lock_guard lock(mu);
  // Load neither runs AfterLoad nor calls the callback, unlike Reload.
  return LoadLocked(key);
}

template <class Record>
errors::Error ParametersManagerBase<Record>::Reload(const reg::Key& key, bool notify) {
  {
    std::lock_guard lock(mu);
    // On a failed load, AfterLoad and the callback are skipped.
    if (errors::Error err = LoadLocked(key)) {
      plog::Level(8, "Update Registry: %v: %v", Shown(record), err.Text());
      return err;
    }
    AfterLoad(record);
  }
  // The callback runs after the lock is released, so it may call GetAllParameters without
  // deadlocking on the non-recursive mutex.
  if (notify && updatecb) updatecb();
  return {};
}

template <class Record>
errors::Error ParametersManagerBase<Record>::UpdateFromregistry(bool notify) {
  reg::Key key;
  // This opens its own read-only key and then reloads the same way a watch notification does.
  if (const uint32_t code = reg::Key::Open(hive, platform::FromUtf8(key_param), reg::kKeyRead, key); code != 0) {
    return winregistry::SystemError(code);
  }
  return Reload(key, notify);
}

template <class Record>
void ParametersManagerBase<Record>::Close() {
  plog::Level(9, "WatchRegistry closing");
  wg.Stop();
  plog::Level(9, "WatchRegistry closed");
}

// The members are defined in this file, so only these two record types link.
template class ParametersManagerBase<Parameters>;
template class ParametersManagerBase<UserParameters>;

}  // namespace parameters
