#pragma once
// What both parameter stores share (ParametersManagerBase): the key path
// "SOFTWARE\NORVEX\<product>.drv\parameters" in one hive, the record in
// memory, the registry watch that reloads it, and the update callback.
//
// Creating a store (Init) opens the key and, when it is missing, creates it
// and saves the default record into it; then the watch starts and its first
// reload calls the callback once. Reloads read the key over the record in
// memory (values missing in the registry keep their current values).
//
// Threads: any caller thread; the watch task reloads. One mutex guards the
// record for whole operations (a reload, and a replace-and-save), so a
// caller sees the record either before or after a reload, never half of
// it. The callback runs on the watch task, outside the mutex.
#include <functional>
#include <mutex>
#include <string>

#include "platform/registry.h"
#include "tools/errors.h"
#include "vdm/regwatch/registry_watch.h"

namespace parameters {

using updateParametersCB = std::function<void()>;

// "failed to save configuration in registry".
const errors::Error& ErrSaveFailed();

template <class Record>
class ParametersManagerBase {
 public:
  virtual ~ParametersManagerBase();

  Record GetAllParameters();
  // Replaces the record in memory and saves it; ErrSaveFailed on failure.
  errors::Error SetAllParameters(const Record& record);
  // Marshaller Load / Save of the record with the parameters key.
  errors::Error Load();
  errors::Error Save();
  // Reloads from the registry; calls the callback when `notify` is set.
  errors::Error UpdateFromregistry(bool notify);
  // Stops the watch and waits for its tasks.
  void Close();

 protected:
  ParametersManagerBase(platform::registry::Hive hive, const std::string& product, updateParametersCB updatecb);
  // Prepares the key (created with the defaults when missing) and starts
  // the watch; the error of a key that can neither be opened nor created.
  errors::Error Init();
  // Adjusts a freshly loaded record (under the mutex).
  virtual void AfterLoad(Record& record) {}

  std::mutex mu;
  Record record;

 private:
  errors::Error LoadLocked(const platform::registry::Key& key);
  errors::Error SaveLocked();
  errors::Error Reload(const platform::registry::Key& key, bool notify);

  platform::registry::Hive hive;
  updateParametersCB updatecb;
  std::string key_param;
  regwatch::RegistryWatch wg;
};

}  // namespace parameters
