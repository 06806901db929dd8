#include "vdm/devices/device_driver.h"

#include "common/registry_layout.h"
#include "platform/error_codes.h"
#include "platform/process.h"
#include "platform/text.h"
#include "tools/winregistry/winregistry.h"
#include "tools/plog/plog.h"

namespace devices {
namespace reg = platform::registry;

std::string deviceDriver::KeyPath() const {
  return platform::ToUtf8(arvix::layout::ManagerInstancePath(platform::FromUtf8(product), platform::FromUtf8(device.UUID)));
}

errors::Error deviceDriver::Open() {
  const uint32_t access = platform::IsElevated() ? reg::kKeyAllAccess : reg::kKeyRead;
  const uint32_t code = reg::Key::Open(reg::Hive::kLocalMachine, platform::FromUtf8(KeyPath()), access, reg_key);
  if (code != 0) {
    plog::Level(2, "Failed to open %s (%s)", KeyPath(), winregistry::SystemError(code).Text());
    return errors::New("Failed to open Device \"" + device.Name + "\"");
  }
  plog::Level(5, "open %s", KeyPath());
  return {};
}

void deviceDriver::Close() { reg_key.Close(); }

errors::Error deviceDriver::Load() {
  plog::Level(5, "Load %s", KeyPath());
  errors::Error err = winregistry::Load(reg_key, "", &device);
  if (err) plog::Level(5, "%s", err.Text());
  return err;
}

errors::Error deviceDriver::LoadIfChanged() {
  reg::KeyInfo info;
  uint32_t code = reg_key.IsOpen() ? reg_key.QueryInfo(&info) : platform::kErrorInvalidHandle;
  if (code == platform::kErrorKeyDeleted || code == platform::kErrorInvalidHandle) {
    // The key was deleted and a key of the same name created since the
    // last reading (a device removed and added again under the same
    // device key): this handle stays on the deleted key, so open the new
    // one. A handle left closed by an earlier failed open (the key was
    // gone for a moment while it was listed) is opened again the same way.
    Close();
    if (errors::Error err = Open()) return err;
    code = reg_key.QueryInfo(&info);
  }
  if (code != 0) {
    last_write = 0;
    return Load();
  }
  if (info.last_write_time != 0 && info.last_write_time == last_write) return {};
  // Taken before reading: a write during the read changes it again, so the
  // next reload reads once more.
  last_write = info.last_write_time;
  errors::Error err = Load();
  if (err) last_write = 0;
  return err;
}

errors::Error deviceDriver::Save() {
  plog::Level(5, "Save %s", KeyPath());
  errors::Error err = winregistry::Save(reg_key, "", device);
  if (err) plog::Level(5, "%s", err.Text());
  return err;
}

}  // namespace devices
