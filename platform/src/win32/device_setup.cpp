// Driver packages and device nodes (SetupAPI, newdev) on Windows: not done
// yet. Every call answers ERROR_NOT_SUPPORTED, so the device commands of the
// service ("-i", "-a", "-r") fail with that code instead of pretending to
// have installed anything. The README's Windows section lists this.
#include "platform/device_setup.h"

#include "platform/error_codes.h"

namespace platform::setup {

uint32_t GetInfClass(const std::filesystem::path&, Guid*, std::wstring*) { return kErrorNotSupported; }

uint32_t InstallDriverPackage(const std::filesystem::path&, bool* need_reboot) {
  if (need_reboot != nullptr) *need_reboot = false;
  return kErrorNotSupported;
}

uint32_t UpdateDriverForDevices(std::wstring_view, const std::filesystem::path&, bool* need_reboot) {
  if (need_reboot != nullptr) *need_reboot = false;
  return kErrorNotSupported;
}

DeviceInfoSet::~DeviceInfoSet() { Destroy(); }
DeviceInfoSet::DeviceInfoSet(DeviceInfoSet&& other) noexcept = default;
DeviceInfoSet& DeviceInfoSet::operator=(DeviceInfoSet&& other) noexcept = default;
void DeviceInfoSet::Destroy() noexcept { elements_.clear(); }

uint32_t DeviceInfoSet::Create(const Guid&, DeviceInfoSet*) { return kErrorNotSupported; }
uint32_t DeviceInfoSet::FromInterfaceClass(const Guid&, std::wstring_view, bool, DeviceInfoSet*) {
  return kErrorNotSupported;
}
uint32_t DeviceInfoSet::CreateDeviceInfo(std::wstring_view, const Guid&, size_t*) { return kErrorNotSupported; }
uint32_t DeviceInfoSet::Enum(size_t) const { return kErrorNoMoreItems; }
uint32_t DeviceInfoSet::GetInstanceId(size_t, std::wstring*, size_t) const { return kErrorNotSupported; }
uint32_t DeviceInfoSet::SetHardwareIds(size_t, const std::vector<std::wstring>&) { return kErrorNotSupported; }
uint32_t DeviceInfoSet::RegisterDevice(size_t) { return kErrorNotSupported; }
uint32_t DeviceInfoSet::InstallDevice(size_t, bool* need_reboot) {
  if (need_reboot != nullptr) *need_reboot = false;
  return kErrorNotSupported;
}
uint32_t DeviceInfoSet::CheckDeviceId(size_t) const { return kErrorNotSupported; }
uint32_t DeviceInfoSet::RemoveDevice(size_t, bool* need_restart) {
  if (need_restart != nullptr) *need_restart = false;
  return kErrorNotSupported;
}
uint32_t DeviceInfoSet::GetChildren(size_t, std::vector<std::wstring>*, bool*) const { return kErrorNotSupported; }

bool PromptReboot() { return false; }

std::string LastInfError() { return "driver packages are not supported by this Windows build yet"; }

bool RestartRequiredByEnvironment() { return false; }

}  // namespace platform::setup
