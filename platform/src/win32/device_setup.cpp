// Driver packages and device nodes through SetupAPI and newdev:
// SetupDiGetINFClass, DiInstallDriver, UpdateDriverForPlugAndPlayDevices,
// device information sets (SetupDiCreateDeviceInfoList, SetupDiGetClassDevs,
// SetupDiCreateDeviceInfo), SetupDiSetDeviceRegistryProperty,
// SetupDiCallClassInstaller (DIF_REGISTERDEVICE, DIF_REMOVE), DiInstallDevice
// and SetupDiGetDeviceProperty.
#include "platform/device_setup.h"

#include <windows.h>
#include <cfgmgr32.h>
#include <devpropdef.h>
#include <io.h>
#include <newdev.h>
#include <setupapi.h>

#include <cstdio>

#include "native_guid.h"
#include "platform/error_codes.h"
#include "platform/text.h"
#include "../posix/restart_prompt.h"

namespace platform::setup {
namespace fs = std::filesystem;

// The system's set and, per element of ours, its SP_DEVINFO_DATA.
struct DeviceInfoSet::Native {
  explicit Native(HDEVINFO handle) : set(handle) {}
  ~Native() { ::SetupDiDestroyDeviceInfoList(set); }
  Native(const Native&) = delete;
  Native& operator=(const Native&) = delete;

  HDEVINFO set;
  std::vector<SP_DEVINFO_DATA> data;
};

namespace {

thread_local std::string g_last_inf_error;

// DiInstallDriverW, which the import library lacks, looked up at run time;
// where the system has none, installing a package answers
// ERROR_PROC_NOT_FOUND.
using InstallDriverCall = BOOL(WINAPI*)(HWND, LPCWSTR, DWORD, PBOOL);
InstallDriverCall InstallDriverFunction() {
  static const InstallDriverCall call = [] {
    HMODULE module = ::LoadLibraryExW(L"newdev.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return module == nullptr ? nullptr
                             : reinterpret_cast<InstallDriverCall>(
                                   reinterpret_cast<void*>(::GetProcAddress(module, "DiInstallDriverW")));
  }();
  return call;
}

uint32_t LastError() {
  const DWORD error = ::GetLastError();
  return error != 0 ? static_cast<uint32_t>(error) : kErrorGenFailure;
}

// Records why a package call failed, for LastInfError.
uint32_t InfFailure(const fs::path& inf, const char* call, uint32_t error) {
  g_last_inf_error = ToUtf8(inf.wstring()) + ": " + call + " failed with error " + std::to_string(error) + " (" +
                     ToUtf8(WindowsErrorText(error)) + ")";
  return error;
}

std::wstring InstanceIdOf(HDEVINFO set, SP_DEVINFO_DATA& data) {
  wchar_t id[MAX_DEVICE_ID_LEN + 1] = {0};
  if (!::SetupDiGetDeviceInstanceIdW(set, &data, id, MAX_DEVICE_ID_LEN + 1, nullptr)) return {};
  return id;
}

// DEVPKEY_Device_Children.
constexpr DEVPROPKEY kDeviceChildren{{0x4340a6c5, 0x93fa, 0x4706, {0x97, 0x2c, 0x7b, 0x64, 0x80, 0x08, 0xa5, 0xa7}},
                                     9};

}  // namespace

uint32_t GetInfClass(const fs::path& inf, Guid* class_guid, std::wstring* class_name) {
  GUID guid{};
  wchar_t name[MAX_CLASS_NAME_LEN] = {0};
  if (!::SetupDiGetINFClassW(inf.c_str(), &guid, name, MAX_CLASS_NAME_LEN, nullptr))
    return InfFailure(inf, "SetupDiGetINFClass", LastError());
  g_last_inf_error.clear();
  *class_guid = FromNativeGuid(guid);
  *class_name = name;
  return kErrorSuccess;
}

uint32_t InstallDriverPackage(const fs::path& inf, bool* need_reboot) {
  *need_reboot = false;
  BOOL reboot = FALSE;
  const auto install = InstallDriverFunction();
  if (install == nullptr) return InfFailure(inf, "DiInstallDriver", kErrorProcNotFound);
  if (!install(nullptr, inf.c_str(), 0, &reboot)) return InfFailure(inf, "DiInstallDriver", LastError());
  g_last_inf_error.clear();
  *need_reboot = reboot != FALSE || RestartRequiredByEnvironment();
  return kErrorSuccess;
}

uint32_t UpdateDriverForDevices(std::wstring_view hardware_id, const fs::path& inf, bool* need_reboot) {
  *need_reboot = false;
  BOOL reboot = FALSE;
  const std::wstring id(hardware_id);
  if (!::UpdateDriverForPlugAndPlayDevicesW(nullptr, id.c_str(), inf.c_str(), 0, &reboot)) return LastError();
  *need_reboot = reboot != FALSE || RestartRequiredByEnvironment();
  return kErrorSuccess;
}

// Destroying the system's set takes the elements created in it and never
// registered with it, as SetupDiDestroyDeviceInfoList does.
void DeviceInfoSet::Destroy() noexcept {
  native_.reset();
  elements_.clear();
}

uint32_t DeviceInfoSet::Create(const Guid& class_guid, DeviceInfoSet* out) {
  *out = DeviceInfoSet();
  const GUID guid = ToNativeGuid(class_guid);
  HDEVINFO set = ::SetupDiCreateDeviceInfoList(&guid, nullptr);
  if (set == INVALID_HANDLE_VALUE) return LastError();
  out->class_guid_ = class_guid;
  out->native_ = std::make_shared<Native>(set);
  return kErrorSuccess;
}

uint32_t DeviceInfoSet::FromInterfaceClass(const Guid& interface_class, std::wstring_view instance_id,
                                           bool present_only, DeviceInfoSet* out) {
  *out = DeviceInfoSet();
  const GUID guid = ToNativeGuid(interface_class);
  HDEVINFO set = ::SetupDiGetClassDevsW(&guid, nullptr, nullptr,
                                        DIGCF_DEVICEINTERFACE | (present_only ? DIGCF_PRESENT : 0));
  if (set == INVALID_HANDLE_VALUE) return LastError();
  auto native = std::make_shared<Native>(set);
  // The instance id is compared here rather than given to the system as
  // its enumerator, which not every SetupAPI accepts for interface classes.
  const std::wstring wanted = FoldCase(instance_id);
  for (DWORD index = 0;; ++index) {
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    if (!::SetupDiEnumDeviceInfo(set, index, &data)) {
      if (::GetLastError() != ERROR_NO_MORE_ITEMS) return LastError();
      break;
    }
    const std::wstring id = InstanceIdOf(set, data);
    if (id.empty() || (!wanted.empty() && FoldCase(id) != wanted)) continue;
    out->elements_.push_back(Element{id, false, true});
    native->data.push_back(data);
  }
  out->native_ = std::move(native);
  return kErrorSuccess;
}

uint32_t DeviceInfoSet::CreateDeviceInfo(std::wstring_view class_name, const Guid& class_guid, size_t* index) {
  const GUID guid = ToNativeGuid(class_guid);
  if (!native_) {
    HDEVINFO set = ::SetupDiCreateDeviceInfoList(&guid, nullptr);
    if (set == INVALID_HANDLE_VALUE) return LastError();
    native_ = std::make_shared<Native>(set);
  }
  const std::wstring name(class_name);
  SP_DEVINFO_DATA data{};
  data.cbSize = sizeof data;
  if (!::SetupDiCreateDeviceInfoW(native_->set, name.c_str(), &guid, nullptr, nullptr, DICD_GENERATE_ID, &data))
    return LastError();
  const std::wstring id = InstanceIdOf(native_->set, data);
  if (id.empty()) return LastError();
  elements_.push_back(Element{id, true, false});
  native_->data.push_back(data);
  *index = elements_.size() - 1;
  return kErrorSuccess;
}

uint32_t DeviceInfoSet::SetHardwareIds(size_t index, const std::vector<std::wstring>& ids) {
  if (index >= elements_.size()) return kErrorInvalidParameter;
  std::wstring list;
  for (const auto& id : ids) list.append(id).push_back(L'\0');
  list.push_back(L'\0');
  if (!::SetupDiSetDeviceRegistryPropertyW(native_->set, &native_->data[index], SPDRP_HARDWAREID,
                                           reinterpret_cast<const BYTE*>(list.data()),
                                           static_cast<DWORD>(list.size() * sizeof(wchar_t))))
    return LastError();
  return kErrorSuccess;
}

uint32_t DeviceInfoSet::RegisterDevice(size_t index) {
  if (index >= elements_.size()) return kErrorInvalidParameter;
  Element& e = elements_[index];
  if (e.registered) return kErrorSuccess;
  if (!::SetupDiCallClassInstaller(DIF_REGISTERDEVICE, native_->set, &native_->data[index])) return LastError();
  e.registered = true;
  return kErrorSuccess;
}

// What DiInstallDevice does with DIIDFLAG_INSTALLCOPYINFDRIVERS, in the
// class installer's own steps (DiInstallDevice itself is missing from the
// import library, and Wine's is a stub that ends the process): the
// compatible drivers among the installed packages, the best of them
// selected, then installed on the node, which starts it.
uint32_t DeviceInfoSet::InstallDevice(size_t index, bool* need_reboot) {
  *need_reboot = false;
  if (index >= elements_.size()) return kErrorInvalidParameter;
  HDEVINFO set = native_->set;
  SP_DEVINFO_DATA* data = &native_->data[index];
  if (!::SetupDiBuildDriverInfoList(set, data, SPDIT_COMPATDRIVER)) return LastError();
  if (!::SetupDiCallClassInstaller(DIF_SELECTBESTCOMPATDRV, set, data)) {
    const uint32_t error = LastError();
    // No installed package fits the node's hardware ids.
    return error == ERROR_NO_COMPAT_DRIVERS ? kErrorNoDriverSelected : error;
  }
  if (!::SetupDiCallClassInstaller(DIF_INSTALLDEVICE, set, data)) return LastError();
  SP_DEVINSTALL_PARAMS_W install{};
  install.cbSize = sizeof install;
  const bool reboot = ::SetupDiGetDeviceInstallParamsW(set, data, &install) &&
                      (install.Flags & (DI_NEEDRESTART | DI_NEEDREBOOT)) != 0;
  *need_reboot = reboot || RestartRequiredByEnvironment();
  return kErrorSuccess;
}

uint32_t DeviceInfoSet::CheckDeviceId(size_t index) const {
  if (index >= elements_.size()) return kErrorInvalidParameter;
  SP_DEVINFO_LIST_DETAIL_DATA_W detail{};
  detail.cbSize = sizeof detail;
  if (!::SetupDiGetDeviceInfoListDetailW(native_->set, &detail)) return LastError();
  wchar_t id[MAX_DEVICE_ID_LEN + 1] = {0};
  const CONFIGRET cr = ::CM_Get_Device_ID_ExW(native_->data[index].DevInst, id, MAX_DEVICE_ID_LEN + 1, 0,
                                              detail.RemoteMachineHandle);
  if (cr == CR_NO_SUCH_DEVINST || cr == CR_NO_SUCH_DEVNODE) return kErrorNoSuchDevinst;
  if (cr != CR_SUCCESS) return kErrorGenFailure;
  // The node's record must still be there: opening it in a set of its own
  // asks the registry, where a Configuration Manager that keeps no device
  // tree of its own (Wine's) answers for any node it was once given.
  HDEVINFO probe = ::SetupDiCreateDeviceInfoList(nullptr, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return LastError();
  SP_DEVINFO_DATA data{};
  data.cbSize = sizeof data;
  const BOOL found = ::SetupDiOpenDeviceInfoW(probe, elements_[index].instance_id.c_str(), nullptr, 0, &data);
  const uint32_t rc = found ? kErrorSuccess : LastError();
  ::SetupDiDestroyDeviceInfoList(probe);
  return rc;
}

uint32_t DeviceInfoSet::RemoveDevice(size_t index, bool* need_restart) {
  *need_restart = false;
  if (index >= elements_.size()) return kErrorInvalidParameter;
  HDEVINFO set = native_->set;
  SP_DEVINFO_DATA* data = &native_->data[index];
  SP_REMOVEDEVICE_PARAMS params{};
  params.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
  params.ClassInstallHeader.InstallFunction = DIF_REMOVE;
  params.Scope = DI_REMOVEDEVICE_GLOBAL;
  // The global scope is also what DIF_REMOVE does without parameters, so
  // a system that does not take them (Wine) removes the same node.
  ::SetupDiSetClassInstallParamsW(set, data, &params.ClassInstallHeader, sizeof params);
  if (!::SetupDiCallClassInstaller(DIF_REMOVE, set, data)) return LastError();
  // A removal that a device refused, or that an open handle holds up, is
  // finished at the next restart: the set's install parameters say so.
  SP_DEVINSTALL_PARAMS_W install{};
  install.cbSize = sizeof install;
  const bool restart = ::SetupDiGetDeviceInstallParamsW(set, data, &install) &&
                       (install.Flags & (DI_NEEDRESTART | DI_NEEDREBOOT)) != 0;
  *need_restart = restart || RestartRequiredByEnvironment();
  return kErrorSuccess;
}

uint32_t DeviceInfoSet::GetChildren(size_t index, std::vector<std::wstring>* children, bool* string_list) const {
  children->clear();
  *string_list = false;
  if (index >= elements_.size()) return kErrorInvalidParameter;
  DEVPROPTYPE type = 0;
  DWORD needed = 0;
  std::vector<wchar_t> buffer(256);
  for (;;) {
    if (::SetupDiGetDevicePropertyW(native_->set, &native_->data[index], &kDeviceChildren, &type,
                                    reinterpret_cast<BYTE*>(buffer.data()),
                                    static_cast<DWORD>(buffer.size() * sizeof(wchar_t)), &needed, 0))
      break;
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return LastError();
    buffer.resize(needed / sizeof(wchar_t) + 1);
  }
  *string_list = type == DEVPROP_TYPE_STRING_LIST;
  if (!*string_list) return kErrorDatatypeMismatch;
  buffer.resize(needed / sizeof(wchar_t));
  for (size_t at = 0; at < buffer.size() && buffer[at] != L'\0';) {
    size_t end = at;
    while (end < buffer.size() && buffer[end] != L'\0') ++end;
    children->emplace_back(buffer.data() + at, end - at);
    at = end + 1;
  }
  return children->empty() ? kErrorNotFound : kErrorSuccess;
}

// SetupPromptReboot would restart the machine on a yes; this system never
// does, so the question and the answer are its own, on the console.
bool PromptReboot() {
  return AskForRestart(::_isatty(::_fileno(stdin)) != 0 && ::_isatty(::_fileno(stderr)) != 0,
                       "This system never restarts the machine. Restart Windows when convenient to complete the "
                       "driver change.\n");
}

std::string LastInfError() { return g_last_inf_error; }

}  // namespace platform::setup
