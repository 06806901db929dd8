/*
 * Sets up the service's configuration. The constructor makes the save folder and opens the
 * parameters and instances registry keys. LoadGlobal and ReloadGlobal copy three global texts from
 * the parameters key into CConfig's fields. GetInstanceConfig creates a device's key and caches
 * one CConfigInstance per device key. Each instance keeps a pointer back to its CConfig and opens
 * its own key below InstancesKey in Load, so the constructor's keys must be open before any
 * instance is built.
 */
#include "config/config.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "common/registry_layout.h"
#include "config/config_errors.h"
#include "config/decrypt_secret.h"
#include "config/text.h"
#include "logging/log.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace norvex {
namespace fs = std::filesystem;
namespace layout = arvix::layout;
using platform::registry::Hive;

namespace {

// Creates one folder whose parent must exist; true when it exists afterwards.
bool CreateOneFolder(const fs::path& folder) {
  // A folder that already exists as a directory gives no error, so it also counts as success.
  std::error_code ec;
  fs::create_directory(folder, ec);
  return !ec;
}

}  // namespace

CConfig::CConfig() : ProductKey(layout::kServiceProductKey.Wide()) {
  // When the common folder cannot be found, SavePath stays empty and the check below throws.
  if (const auto common = platform::CommonAppDataFolder()) {
    SavePath = platform::FromPath(*common / "NORVEX" / platform::ToPath(ProductKey));
  }
  // Only the save path and its parent are created: the common application
  // data folder above them belongs to the system.
  const fs::path save_path = platform::ToPath(SavePath);
  std::error_code ec;
  if (!fs::exists(save_path, ec)) {
    const fs::path parent = save_path.parent_path();
    // Its result is not checked: if the parent cannot be made, creating the save path below it
    // fails and throws.
    if (!parent.empty() && !fs::exists(parent, ec)) CreateOneFolder(parent);
    if (save_path.empty() || !CreateOneFolder(save_path)) throw std::runtime_error(kCannotCreateSavePath);
  }

  CRegistry company;
  // Company and product are locals and close when the constructor returns; only InstancesKey and
  // ParametersKey stay open.
  company.CreateKey(Hive::kLocalMachine, layout::kCompanyKeyPath.Wide());
  CRegistry product;
  product.CreateKey(company, ProductKey);
  InstancesKey.CreateKey(product, layout::kInstancesKey.Wide());
  ParametersKey.CreateKey(product, layout::kParametersKey.Wide());
}

CConfig::~CConfig() = default;

void CConfig::LoadGlobal() {
  // Field i pairs with name i of kServiceGlobalValues, so both lists must keep the same order. On
  // first start each missing value is written with the field's empty text.
  std::wstring* const fields[] = {&SSLCertificate, &SSLPrivate, &AdminPassword};
  for (size_t i = 0; i < std::size(fields); ++i) {
    const std::wstring_view name = layout::kServiceGlobalValues[i];
    try {
      *fields[i] = ParametersKey.GetString(name);
    } catch (const RegistryError&) {
      ParametersKey.SetString(name, *fields[i]);
    }
  }
}

bool CConfig::ReloadGlobal() {
  std::wstring* const fields[] = {&SSLCertificate, &SSLPrivate, &AdminPassword};
  bool changed = false;
  for (size_t i = 0; i < std::size(fields); ++i) {
    try {
      std::wstring text = ParametersKey.GetString(layout::kServiceGlobalValues[i]);
      if (text != *fields[i]) {
        *fields[i] = std::move(text);
        changed = true;
      }
    } catch (const RegistryError&) {
      // The previous text stays in force.
    }
  }
  return changed;
}

std::shared_ptr<CConfigInstance> CConfig::GetInstanceConfig(const std::wstring& device_key) {
  try {
    {
      // The key is only created here, and the block closes this handle before CConfigInstance
      // opens its own.
      CRegistry instance_key;
      instance_key.CreateKey(InstancesKey, device_key);
    }
    // The constructor runs Load. Its RegistryError when the key cannot be opened lands in the
    // catch below and leaves the map untouched. The object is built even when the map already has
    // an entry.
    auto config = std::make_shared<CConfigInstance>(this, device_key);
    // An entry that is already there wins; the object just built is dropped.
    return Instances.try_emplace(device_key, std::move(config)).first->second;
  } catch (const RegistryError&) {
    return nullptr;
  }
}

CConfigInstance::CConfigInstance(CConfig* global, std::wstring device_key)
    : Global(global), DeviceKey(std::move(device_key)) {
  Load();
}

CConfigInstance::~CConfigInstance() = default;

uint32_t CConfigInstance::Load() {
  // Each field is reset to its default while its old value is kept for the change mask.
  const std::wstring old_name = std::exchange(Name, std::wstring());
  const std::wstring old_password = std::exchange(AdminPassword, std::wstring());
  const uint32_t old_http = std::exchange(HttpPort, 0u);
  const uint32_t old_https = std::exchange(HttpsPort, 0u);

  // Without a global or an open instances key, nothing is read and all four fields stay at their
  // defaults.
  const bool instances_open = Global != nullptr && Global->InstancesKey.IsOpen();
  // The key is opened once and reused. If it is later deleted, the reads below fail and the fields
  // keep their defaults.
  if (!Key.IsOpen() && instances_open) Key.OpenKey(Global->InstancesKey, DeviceKey);
  if (instances_open) {
    try {
      Name = Key.GetString(layout::kName.Wide());
      if (Key.HasString(layout::kAdminPassword.Wide())) AdminPassword = Key.GetString(layout::kAdminPassword.Wide());
      HttpPort = Key.GetDWORD(layout::kHttpPort.Wide());
      HttpsPort = Key.GetDWORD(layout::kHttpsPort.Wide());
    } catch (const RegistryError&) {
      // A missing or unreadable value ends the read; the values from here on
      // keep their defaults.
    }
  }

  uint32_t mask = 0;
  // Example: with Name deleted after Name B, a password and HttpsPort 1, the read stops at Name
  // and all three bits come back set.
  if (HttpPort != old_http || HttpsPort != old_https) mask |= PortsChanged;
  if (Name != old_name) mask |= NameChanged;
  if (AdminPassword != old_password) mask |= AdminPasswordChanged;
  return mask;
}

std::wstring CConfigInstance::GetAdminPassword() const {
  const std::wstring& stored =
      !AdminPassword.empty() || Global == nullptr ? AdminPassword : Global->AdminPassword;
  if (stored.empty()) return {};
  const DecryptResult decrypted = DecryptSecret(ToUtf8(stored));
  if (decrypted.result == kDecryptOk) return FromUtf8(decrypted.text);
  // This line comes before the not-encrypted check, so stored plain text also logs once at verbose
  // level.
  NLOG(LogSeverity::kVerb5) << L"\"Password\" decrypt failed, return error " << decrypted.result;
  if (decrypted.result == kDecryptNotEncrypted) return stored;
  NLOG(LogSeverity::kError) << L"Failed to decrypt password";
  return {};
}

}  // namespace norvex
