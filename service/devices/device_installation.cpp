/*
 * Drives the system's device installation calls for the virtual audio driver. InstallDriver
 * installs the package and then applies it to the driver's hardware id. AddDevice walks the setup
 * steps that create and install one root-enumerated node. RemoveDevice enumerates the control
 * interface's devices and removes the matching ones. Every INF path is made full through FullPath,
 * each failing system code ends its error line with the code and its text, and a restart is
 * reported only when all steps succeeded.
 */
#include "devices/device_installation.h"

#include <filesystem>
#include <system_error>

#include "config/text.h"
#include "logging/log.h"
#include "platform/device_interface.h"
#include "platform/device_setup.h"
#include "platform/error_codes.h"
#include "platform/text.h"

namespace norvex {
namespace fs = std::filesystem;
namespace setup = platform::setup;
using logging::Hex;

namespace {

// Windows' MAX_PATH: a full path must fit with its terminator.
constexpr size_t kMaxPath = 260;

// The full path of a file of the current directory; empty when the path
// is too long (or the current directory is unknown).
std::wstring FullPath(const std::wstring& file) {
  std::error_code ec;
  const fs::path full = fs::absolute(platform::ToPath(file), ec);
  if (ec) return {};
  const std::wstring text = platform::FromPath(full);
  // The length is counted in UTF-16 units: 259 units pass, while 260 or more give an empty result,
  // which every caller treats as failure.
  return platform::ToUtf16(text).size() >= kMaxPath ? std::wstring() : text;
}

// "<code in hexadecimal> <its text>", the tail of every setup failure message.
struct CodeAndText {
  uint32_t code;
};
// Lets a CodeAndText be streamed into a log record, so each failure line ends with the code
// through Hex with width 8, followed by GetErrorText's text for the same code.
logging::Record& operator<<(logging::Record& record, CodeAndText c) {
  return record << L"0x" << Hex(c.code, 8) << L" " << GetErrorText(c.code);
}

// Logs the reason an INF could not be read, which the setup call's code
// alone does not tell (the line of a syntax error, a missing section).
void LogInfDetail() {
  const std::string detail = setup::LastInfError();
  if (!detail.empty()) {
    NLOG(LogSeverity::kError) << platform::FromUtf8(detail);
  }
}

}  // namespace

bool InstallDriver(bool* restart) {
  *restart = false;
  const std::wstring inf = FullPath(kDriverInfFile);
  if (inf.empty()) return false;
  bool reboot = false;
  const uint32_t installed = setup::InstallDriverPackage(platform::ToPath(inf), &reboot);
  // A package that is not newer than the installed one comes back as no more items; this counts as
  // success, and no restart is reported for it.
  if (installed == platform::kErrorNoMoreItems) {
    NLOG(LogSeverity::kInfo) << L"The installed driver is already same or newer";
    return true;
  }
  if (installed != platform::kErrorSuccess) {
    NLOG(LogSeverity::kError) << L"Install driver for inf file '" << inf << L"' failed: " << CodeAndText{installed};
    LogInfDetail();
    return false;
  }
  // The update keeps its own reboot flag apart from the install's, and the two are combined only
  // when the update is accepted.
  bool update_reboot = false;
  const uint32_t updated = setup::UpdateDriverForDevices(kDriverHardwareId, platform::ToPath(inf),
                                                         &update_reboot);
  // Success, no such device instance and no more items all count as done; restart is set only on
  // this path, when either step asked for it.
  if (updated == platform::kErrorSuccess || updated == platform::kErrorNoSuchDevinst ||
      updated == platform::kErrorNoMoreItems) {
    *restart = reboot || update_reboot;
    return true;
  }
  NLOG(LogSeverity::kError) << L"Failed to update devices for new driver with inf file '" << inf << L"' failed: "
                            << CodeAndText{updated};
  return false;
}

std::wstring AddDevice(const std::wstring& inf_file, const std::wstring& hardware_id, bool* restart) {
  *restart = false;
  const std::wstring inf = FullPath(inf_file);
  if (inf.empty()) {
    NLOG(LogSeverity::kError) << L"Inf full path is too long";
    return {};
  }
  // The hardware id goes into the node as a multi-string: the id and an
  // empty string that ends the list (the registry stores the two zeros).
  const std::vector<std::wstring> hardware_ids{hardware_id.substr(0, 256)};

  // The INF's class gives the GUID for the new info set and the class name for the new element; an
  // INF that cannot be read is logged with its detail.
  platform::Guid class_guid;
  std::wstring class_name;
  if (const uint32_t rc = setup::GetInfClass(platform::ToPath(inf), &class_guid, &class_name);
      rc != platform::kErrorSuccess) {
    NLOG(LogSeverity::kError) << L"SetupDiGetINFClass failed: " << CodeAndText{rc};
    LogInfDetail();
    return {};
  }
  setup::DeviceInfoSet set;
  if (const uint32_t rc = setup::DeviceInfoSet::Create(class_guid, &set); rc != platform::kErrorSuccess) {
    NLOG(LogSeverity::kError) << L"SetupDiCreateDeviceInfoList failed: " << CodeAndText{rc};
    return {};
  }
  size_t element = 0;
  // The class name is cut to 32 characters here, as the hardware id above is cut to 256, before
  // either reaches the setup calls.
  if (const uint32_t rc = set.CreateDeviceInfo(class_name.substr(0, 32), class_guid, &element);
      rc != platform::kErrorSuccess) {
    NLOG(LogSeverity::kError) << L"SetupDiCreateDeviceInfo failed: " << CodeAndText{rc};
    return {};
  }
  if (const uint32_t rc = set.SetHardwareIds(element, hardware_ids); rc != platform::kErrorSuccess) {
    NLOG(LogSeverity::kError) << L"SetupDiSetDeviceRegistryProperty failed: " << CodeAndText{rc};
    return {};
  }
  if (const uint32_t rc = set.RegisterDevice(element); rc != platform::kErrorSuccess) {
    NLOG(LogSeverity::kError) << L"SetupDiCallClassInstaller failed: " << CodeAndText{rc};
    return {};
  }
  bool reboot = false;
  if (const uint32_t rc = set.InstallDevice(element, &reboot); rc != platform::kErrorSuccess) {
    NLOG(LogSeverity::kError) << L"DiInstallDevice failed: " << CodeAndText{rc};
    return {};
  }
  std::wstring instance_id;
  // The instance id is read with room for kMaxPath characters; restart is set only after it is
  // read, so a failed step never reports a restart.
  if (const uint32_t rc = set.GetInstanceId(element, &instance_id, kMaxPath); rc != platform::kErrorSuccess) {
    NLOG(LogSeverity::kError) << L"SetupDiGetDeviceInstanceId failed: " << CodeAndText{rc};
    return {};
  }
  *restart = reboot;
  return instance_id;
}

bool RemoveDevice(const std::optional<std::wstring>& instance_id, bool* restart) {
  *restart = false;
  // Finding nothing is success only when removing all devices; a named device that is missing is a
  // failure.
  const auto not_found = [&instance_id] {
    if (!instance_id) {
      NLOG(LogSeverity::kVerb) << L"No device to remove";
      return true;
    }
    NLOG(LogSeverity::kError) << L"Did not find the Device " << *instance_id << L" to remove";
    return false;
  };
  setup::DeviceInfoSet set;
  if (setup::DeviceInfoSet::FromInterfaceClass(platform::kControlInterfaceClass, L"", true, &set) !=
      platform::kErrorSuccess)
    return not_found();
  // Both sides are case-folded, so ROOT\MEDIA\0000 matches root\media\0000.
  const std::wstring wanted = instance_id ? platform::FoldCase(*instance_id) : std::wstring();
  for (size_t index = 0;; ++index) {
    // Enumeration runs until no more items; in the all-devices case that is the normal end,
    // reached through not_found, which returns true.
    if (const uint32_t rc = set.Enum(index); rc != platform::kErrorSuccess) {
      if (rc == platform::kErrorNoMoreItems) return not_found();
      NLOG(LogSeverity::kError) << L"SetupDiEnumDeviceInfo failed: " << CodeAndText{rc};
      return false;
    }
    std::wstring id;
    if (const uint32_t rc = set.GetInstanceId(index, &id, kMaxPath); rc != platform::kErrorSuccess) {
      NLOG(LogSeverity::kError) << L"SetupDiGetDeviceInstanceId failed: " << CodeAndText{rc};
      return false;
    }
    if (instance_id && platform::FoldCase(id) != wanted) continue;
    NLOG(LogSeverity::kVerb) << L"Removing device " << id;
    if (const uint32_t rc = set.CheckDeviceId(index); rc != platform::kErrorSuccess) {
      NLOG(LogSeverity::kError) << L"SetupDiGetDeviceInfoListDetail failed: " << CodeAndText{rc};
      return false;
    }
    bool need_restart = false;
    if (const uint32_t rc = set.RemoveDevice(index, &need_restart); rc != platform::kErrorSuccess) {
      NLOG(LogSeverity::kError) << L"DIF_REMOVE failed: " << CodeAndText{rc};
      return false;
    }
    // Restart accumulates over every device removed; a named device ends the walk at its first
    // match, while all-devices mode goes on to the next index.
    if (need_restart) *restart = true;
    if (instance_id) return true;
  }
}

}  // namespace norvex
