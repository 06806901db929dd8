#pragma once
// One entry of the device store: a device, the open handle of its instance
// key and the product key that names the key's path. Used under the
// store's lock only.
#include <string>

#include "platform/registry.h"
#include "tools/errors.h"
#include "vdm/devices/device.h"

namespace devices {

struct deviceDriver {
  Device device;
  platform::registry::Key reg_key;
  std::string product;
  // The key's last-write time when its values were last read; 0 unknown.
  uint64_t last_write = 0;

  // Opens the instance key: all access with administrator rights, read
  // access otherwise. Fails with `Failed to open Device "<Name>"`.
  errors::Error Open();
  void Close();
  // Reads / writes the device's values with the registry marshaller.
  errors::Error Load();
  errors::Error Save();
  // Load, skipped when the key has not been written since the last Load
  // (its last-write time is unchanged): a change notification names no
  // key, and re-reading every device for a change of one is what makes a
  // reload slow with many devices. A handle whose key was deleted (and,
  // the name being listed, created again), or that is not open, is opened
  // afresh first.
  errors::Error LoadIfChanged();

  // "SOFTWARE\NORVEX\<product>.drv\instances\<device key>".
  std::string KeyPath() const;
};

}  // namespace devices
