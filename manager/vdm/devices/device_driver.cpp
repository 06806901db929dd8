#include "vdm/devices/device_driver.h"

#include "common/registry_layout.h"
#include "platform/process.h"
#include "platform/text.h"
#include "tools/winregistry/winregistry.h"
#include "vdm/store_log.h"

namespace devices {
namespace reg = platform::registry;

std::string deviceDriver::KeyPath() const {
  return platform::ToUtf8(arvix::layout::ManagerInstancePath(platform::FromUtf8(product), platform::FromUtf8(device.UUID)));
}

errors::Error deviceDriver::Open() {
  const uint32_t access = platform::IsElevated() ? reg::kKeyAllAccess : reg::kKeyRead;
  const uint32_t code = reg::Key::Open(reg::Hive::kLocalMachine, platform::FromUtf8(KeyPath()), access, reg_key);
  if (code != 0) {
    storelog::Log(2, "Failed to open {} ({})", KeyPath(), winregistry::SystemError(code).Text());
    return errors::New("Failed to open Device \"" + device.Name + "\"");
  }
  storelog::Log(5, "open {}", KeyPath());
  return {};
}

void deviceDriver::Close() { reg_key.Close(); }

errors::Error deviceDriver::Load() {
  storelog::Log(5, "Load {}", KeyPath());
  errors::Error err = winregistry::Load(reg_key, "", &device);
  if (err) storelog::Log(5, "{}", err.Text());
  return err;
}

errors::Error deviceDriver::Save() {
  storelog::Log(5, "Save {}", KeyPath());
  errors::Error err = winregistry::Save(reg_key, "", device);
  if (err) storelog::Log(5, "{}", err.Text());
  return err;
}

}  // namespace devices
