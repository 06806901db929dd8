/*
 * Builds the registry paths the manager uses from its product key, turns device instance
 * identifiers into key names, and looks up a value's rules by name in the layout tables.
 */
#include "common/registry_layout.h"

#include <algorithm>

namespace arvix::layout {
namespace {

// For "arvix" this gives "SOFTWARE\NORVEX\arvix.drv", which the instance and parameter paths
// extend.
std::wstring ManagerProductPath(std::wstring_view product_key) {
  std::wstring path(kCompanyKeyPath.Wide());
  path += L'\\';
  path += product_key;
  path += kProductKeySuffix.Wide();
  return path;
}

}  // namespace

std::wstring ManagerInstancesPath(std::wstring_view product_key) {
  return ManagerProductPath(product_key) + L'\\' + std::wstring(kInstancesKey.Wide());
}

std::wstring ManagerInstancePath(std::wstring_view product_key, std::wstring_view device_key) {
  return ManagerInstancesPath(product_key) + L'\\' + std::wstring(device_key);
}

std::wstring ManagerParametersPath(std::wstring_view product_key) {
  return ManagerProductPath(product_key) + L'\\' + std::wstring(kParametersKey.Wide());
}

std::wstring DeviceKeyFromInstanceId(std::wstring_view instance_id) {
  std::wstring key(instance_id);
  // Registry key names cannot hold a backslash, so "ROOT\MEDIA\0001" becomes "ROOT#MEDIA#0001".
  std::replace(key.begin(), key.end(), L'\\', L'#');
  return key;
}

// A linear scan that returns the first entry whose name matches including case, and nullptr when
// none does.
const ValueSpec* FindValue(std::span<const ValueSpec> table, std::wstring_view name) {
  for (const ValueSpec& entry : table) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace arvix::layout
