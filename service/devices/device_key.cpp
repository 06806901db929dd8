/*
 * Converts between control-interface paths, device instance ids and device keys by cutting and
 * swapping characters, and checks a text before it names a registry key or a folder.
 */
#include "devices/device_key.h"

#include <algorithm>

namespace norvex {

std::wstring MakeDeviceKey(std::wstring_view interface_path) {
  std::wstring key(interface_path);
  if (key.size() > 4) {
    key.erase(0, 4);
    // rfind cuts only at the last "#{", so a key that itself holds "#{" survives whole.
    if (const size_t cut = key.rfind(L"#{"); cut != std::wstring::npos) key.resize(cut);
  }
  std::replace(key.begin(), key.end(), L'\\', L'#');
  return key;
}

std::wstring InstanceIdToDeviceKey(std::wstring_view instance_id) {
  std::wstring key(instance_id);
  std::replace(key.begin(), key.end(), L'\\', L'#');
  return key;
}

std::wstring DeviceKeyToInstanceId(std::wstring_view device_key) {
  std::wstring id(device_key);
  std::replace(id.begin(), id.end(), L'#', L'\\');
  return id;
}

bool IsSafeDeviceKey(std::wstring_view text) {
  return !text.empty() && text.find(L'/') == std::wstring_view::npos &&
         text.find(L'\\') == std::wstring_view::npos && text.find(L"..") == std::wstring_view::npos;
}

}  // namespace norvex
