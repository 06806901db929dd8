#include "devices/device_commands.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "common/registry_layout.h"
#include "config/config_errors.h"
#include "config/registry.h"
#include "config/text.h"
#include "devices/device_installation.h"
#include "devices/device_key.h"
#include "platform/console_io.h"
#include "platform/device_setup.h"
#include "platform/error_codes.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace norvex {
namespace fs = std::filesystem;
namespace layout = arvix::layout;
using platform::StdStream;
using platform::WriteStd;

namespace {

// The result of a command that succeeded: 2 (after the system's prompt,
// when asked for) when a restart is needed, otherwise 0.
int RestartResult(bool restart, bool ask_reboot) {
  if (!restart) return 0;
  if (ask_reboot) platform::setup::PromptReboot();
  return 2;
}

// Opens (creating where missing) SOFTWARE\NORVEX\Arvix.drv\instances with
// read and write access. Throws RegistryError.
CRegistry OpenInstancesKey() {
  CRegistry company, product, instances;
  company.CreateKey(platform::registry::Hive::kLocalMachine, layout::kCompanyKeyPath.Wide());
  product.CreateKey(company, layout::kServiceProductKey.Wide());
  instances.CreateKey(product, layout::kInstancesKey.Wide());
  return instances;
}

// The service's save path: NORVEX\Arvix.drv below the common application
// data folder; empty when the system cannot give that folder.
fs::path SavePath() {
  const auto common = platform::CommonAppDataFolder();
  if (!common) return {};
  return *common / "NORVEX" / std::string(layout::kServiceProductKey.Utf8());
}

std::wstring Text(const std::error_code& ec) { return platform::FromUtf8(ec.message()); }

void DeleteInstanceKeys(const std::wstring& argument, bool all) {
  const auto report = [&argument](const char* what) {
    WriteStd(StdStream::kErr,
             L"Failed to delete registry key for " + argument + L": " + platform::FromUtf8(what) + L"\n");
  };
  try {
    CRegistry instances = OpenInstancesKey();
    const std::vector<std::wstring> names = all ? instances.GetSubKeyNames() : std::vector<std::wstring>{argument};
    for (const auto& name : names) {
      if (instances.Key().DeleteSubKey(name) != platform::kErrorSuccess) {
        report("Cannot delete key from the registry");
        return;
      }
    }
  } catch (const RegistryError& error) {
    report(error.what());
  }
}

// The folders below the save path that belong to a device key. The key
// names its registry key and its folder, and on Windows both are found
// whatever the letter case of the name; here the file system tells case
// apart, so the folder is looked up the way the registry key is: the exact
// name, and every entry whose name differs from it only in letter case (the
// folder as the service stored it, under the key's own spelling).
std::vector<fs::path> StoredFoldersOf(const fs::path& save_path, const std::wstring& device_key) {
  std::vector<fs::path> folders;
  std::error_code ec;
  const fs::path exact = save_path / platform::ToPath(device_key);
  if (fs::exists(fs::symlink_status(exact, ec))) folders.push_back(exact);
  const std::wstring folded = platform::FoldCase(device_key);
  for (const auto& entry : fs::directory_iterator(save_path, ec)) {
    const fs::path& path = entry.path();
    if (path != exact && platform::FoldCase(platform::FromPath(path.filename())) == folded)
      folders.push_back(path);
  }
  return folders;
}

void DeleteStoredState(const std::wstring& argument, bool all) {
  const auto report = [](const std::wstring& what, const std::error_code& ec) {
    WriteStd(StdStream::kErr, L"Failed to delete storing path for " + what + L": " + Text(ec) + L"\n");
  };
  const fs::path save_path = SavePath();
  if (save_path.empty()) return;
  std::error_code ec;
  if (!all) {
    for (const fs::path& folder : StoredFoldersOf(save_path, argument)) {
      fs::remove_all(folder, ec);
      if (ec) report(argument, ec);
    }
    return;
  }
  // The service never ran, so there is nothing stored: not a failure.
  if (!fs::exists(save_path, ec)) return;
  fs::directory_iterator entries(save_path, ec);
  if (ec) {
    report(platform::FromPath(save_path), ec);
    return;
  }
  for (const auto& entry : entries) {
    std::error_code entry_ec;
    // Only folders are device state; a link to a folder is removed, never
    // followed, and files directly in the save path stay.
    if (entry.is_symlink(entry_ec) || !entry.is_directory(entry_ec)) continue;
    fs::remove_all(entry.path(), entry_ec);
    if (entry_ec) report(platform::FromPath(entry.path()), entry_ec);
  }
}

}  // namespace

int RunInstallDriverCommand(bool ask_reboot) {
  bool restart = false;
  if (!InstallDriver(&restart)) return 1;
  return RestartResult(restart, ask_reboot);
}

int RunAddDeviceCommand(bool ask_reboot) {
  bool restart = false;
  const std::wstring instance_id = AddDevice(kDriverInfFile, kDriverHardwareId, &restart);
  if (instance_id.empty()) return 1;
  const std::wstring device_key = InstanceIdToDeviceKey(instance_id);
  WriteStd(StdStream::kOut, device_key + L"\n");
  try {
    CRegistry instances = OpenInstancesKey();
    CRegistry instance;
    instance.CreateKey(instances, device_key);
  } catch (const RegistryError& error) {
    WriteStd(StdStream::kErr, L"Failed to create registry key for " + device_key + L": " +
                                  platform::FromUtf8(error.what()) + L"\n");
  }
  return RestartResult(restart, ask_reboot);
}

int RunRemoveDeviceCommand(const std::wstring& argument, bool ask_reboot) {
  const bool all = argument == L"all";
  // The argument names a registry key and a folder that are deleted with
  // everything in them: anything that is not a plain device key is refused
  // before anything is touched.
  if (!all && !IsSafeDeviceKey(argument)) {
    WriteStd(StdStream::kErr, L"Refusing to remove \"" + argument +
                                  L"\": a device is named by its device key, such as ROOT#MEDIA#0000 "
                                  L"(not empty, without \"/\", \"\\\" or \"..\"), or \"all\"\n");
    return 1;
  }
  bool restart = false;
  if (!RemoveDevice(all ? std::nullopt : std::optional<std::wstring>(DeviceKeyToInstanceId(argument)), &restart))
    return 1;
  DeleteInstanceKeys(argument, all);
  DeleteStoredState(argument, all);
  return RestartResult(restart, ask_reboot);
}

}  // namespace norvex
