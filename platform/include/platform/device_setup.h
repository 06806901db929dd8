#pragma once
// The device installation calls of the system (SetupAPI and newdev):
// driver packages, device information sets, creating, registering,
// installing and removing device nodes, device properties, and the reboot
// prompt. They run in the calling process, keep their records in the
// machine hive (platform/pnp_store.h) and start, ask and stop devices
// through the driver host of the virtual audio driver.
//
// Results are Windows error codes, the ones SetupAPI gives for the same
// situations (ERROR_NO_MORE_ITEMS for an installed package that is not
// older, ERROR_NO_SUCH_DEVINST when no device has a hardware id,
// ERROR_NO_DRIVER_SELECTED when no installed package fits a device ...).
//
// Restarts: the setup calls report that Windows must restart in the cases
// Windows does (a removal refused by a device in use), and also whenever
// the environment variable ARVIX_VAD_REQUIRE_RESTART is set to a value
// other than "" or "0" (so that tests can take that path). This system
// never restarts the machine.
//
// Thread-safety: every function may be called from any thread; one
// DeviceInfoSet belongs to one thread at a time.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/guid.h"

namespace platform::setup {

// SetupDiGetINFClass: the setup class named by the INF's [Version].
uint32_t GetInfClass(const std::filesystem::path& inf, Guid* class_guid, std::wstring* class_name);

// DiInstallDriver: copies the package into the driver store below the
// system root and records it. ERROR_NO_MORE_ITEMS when the same package is
// installed with the same or a newer DriverVer (date first, then version).
uint32_t InstallDriverPackage(const std::filesystem::path& inf, bool* need_reboot);

// UpdateDriverForPlugAndPlayDevices: installs the package (when newer) and
// puts it on every device node with the hardware id. ERROR_NO_SUCH_DEVINST
// when no device has the hardware id.
uint32_t UpdateDriverForDevices(std::wstring_view hardware_id, const std::filesystem::path& inf,
                                bool* need_reboot);

// A device information set: a list of device nodes (elements, by index).
class DeviceInfoSet {
 public:
  DeviceInfoSet() = default;
  // SetupDiDestroyDeviceInfoList: a node created in this set but never
  // registered disappears with the set.
  ~DeviceInfoSet();
  DeviceInfoSet(DeviceInfoSet&& other) noexcept;
  DeviceInfoSet& operator=(DeviceInfoSet&& other) noexcept;
  DeviceInfoSet(const DeviceInfoSet&) = delete;
  DeviceInfoSet& operator=(const DeviceInfoSet&) = delete;

  // SetupDiCreateDeviceInfoList: an empty set for a setup class.
  static uint32_t Create(const Guid& class_guid, DeviceInfoSet* out);
  // SetupDiGetClassDevs with DIGCF_DEVICEINTERFACE (and DIGCF_PRESENT when
  // `present_only`): the devices that expose an interface of the class,
  // limited to one instance id when `instance_id` is not empty (compared
  // without regard to case). An empty set is not an error.
  static uint32_t FromInterfaceClass(const Guid& interface_class, std::wstring_view instance_id,
                                     bool present_only, DeviceInfoSet* out);

  // SetupDiCreateDeviceInfo with DICD_GENERATE_ID: reserves the next free
  // instance id ROOT\<CLASS NAME>\NNNN and appends the new element.
  uint32_t CreateDeviceInfo(std::wstring_view class_name, const Guid& class_guid, size_t* index);
  // SetupDiEnumDeviceInfo: 0 for an element at `index`, ERROR_NO_MORE_ITEMS
  // past the end.
  uint32_t Enum(size_t index) const;
  // SetupDiGetDeviceInstanceId, with Windows' buffer of `capacity`
  // characters including the terminator (ERROR_INSUFFICIENT_BUFFER).
  uint32_t GetInstanceId(size_t index, std::wstring* id, size_t capacity = 260) const;
  // SetupDiSetDeviceRegistryProperty(SPDRP_HARDWAREID).
  uint32_t SetHardwareIds(size_t index, const std::vector<std::wstring>& ids);
  // SetupDiCallClassInstaller(DIF_REGISTERDEVICE).
  uint32_t RegisterDevice(size_t index);
  // DiInstallDevice with DIIDFLAG_INSTALLCOPYINFDRIVERS: installs the best
  // installed package for the element's hardware ids and starts the device.
  uint32_t InstallDevice(size_t index, bool* need_reboot);
  // SetupDiGetDeviceInfoListDetail plus CM_Get_Device_ID_Ex: whether the
  // element is still a device on this machine (ERROR_NO_SUCH_DEVINST).
  uint32_t CheckDeviceId(size_t index) const;
  // SetupDiCallClassInstaller(DIF_REMOVE), scope global: query-remove to
  // the holders of the device's handles, then removal. A removal that the
  // device refuses, or that a handle still open prevents, is finished at the
  // next restart and reported through `need_restart` (DI_NEEDRESTART).
  uint32_t RemoveDevice(size_t index, bool* need_restart);
  // SetupDiGetDeviceProperty(DEVPKEY_Device_Children): the children's
  // instance ids. `string_list` tells whether the property has the string
  // list type (always, in this system). ERROR_NOT_FOUND when the device has
  // none.
  uint32_t GetChildren(size_t index, std::vector<std::wstring>* children, bool* string_list) const;

  size_t Size() const noexcept { return elements_.size(); }

 private:
  struct Element {
    std::wstring instance_id;
    bool created_here = false;  // a phantom of this set until registered
    bool registered = false;
  };
  // The system's own set (Windows: the HDEVINFO and its elements' data);
  // none on Linux, where the elements are all there is.
  struct Native;
  void Destroy() noexcept;

  Guid class_guid_{};
  std::vector<Element> elements_;
  std::shared_ptr<Native> native_;
};

// SetupPromptReboot without file queue and owner window: asks on the
// terminal (standard input and error) whether to restart now. The machine
// is never restarted: a yes is answered with how to restart the driver host
// instead. Without a terminal it only prints the notice. True when the user
// answered yes.
bool PromptReboot();

// Why the last INF file of the calling thread could not be read (the line
// of a syntax error, a missing [Version] entry); empty after a success.
std::string LastInfError();

// Whether ARVIX_VAD_REQUIRE_RESTART asks every setup call for a restart.
bool RestartRequiredByEnvironment();

}  // namespace platform::setup
