#pragma once
// Device keys: the name under which the service, the registry and the
// manager know a virtual device (ROOT#MEDIA#0000 for the device instance
// ROOT\MEDIA\0000). Pure functions, safe on any thread.
#include <string>
#include <string_view>

namespace norvex {

// The device key of a control-interface path: without the "\\?\" prefix
// (only when the path is longer than 4 characters), cut at the last "#{",
// every backslash written "#".
std::wstring MakeDeviceKey(std::wstring_view interface_path);

// The device key of a device instance id: every backslash written "#".
std::wstring InstanceIdToDeviceKey(std::wstring_view instance_id);

// The device instance id of a device key: every "#" written as a backslash.
std::wstring DeviceKeyToInstanceId(std::wstring_view device_key);

// Whether a text may be used as a device key to address a registry key and a
// folder: not empty, and without "/", "\" or "..", so that it can never
// name anything outside the instances key or the save path.
bool IsSafeDeviceKey(std::wstring_view text);

}  // namespace norvex
