/*
 * Gives a device one display name in three places, in order: a JSON request to the processing
 * library instance, the FriendlyName property of each audio endpoint that is a child of the
 * device, and FriendlyName values under the device's KS filter interface keys in the local machine
 * registry. The endpoint step turns the interface path into an instance id, lists that device's
 * children through the setup API and writes each child's property through its endpoint property
 * store. The registry step formats one key path per KS category from the device key and writes
 * under the subkeys listed for that category.
 */
#include "devices/endpoint_naming.h"

#include <cwchar>

#include "config/config_errors.h"
#include "config/registry.h"
#include "config/text.h"
#include "devices/device_key.h"
#include "logging/log.h"
#include "platform/console_io.h"
#include "platform/device_interface.h"
#include "platform/device_setup.h"
#include "platform/error_codes.h"

namespace norvex {
namespace {

// The KS categories in the order they are named: audio, render, capture.
constexpr const wchar_t* kKsCategoryFormats[3] = {
    L"SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\##?#%ls#{6994ad04-93ef-11d0-a3cc-00a0c9223196}",
    L"SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\##?#%ls#{65e8773d-8f56-11d0-a3b9-00a0c9223196}",
    L"SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{65E8773E-8F56-11D0-A3B9-00A0C9223196}\\##?#%ls#{65E8773E-8F56-11D0-A3B9-00A0C9223196}",
};

// One registry write: `category` indexes kKsCategoryFormats (0 to 2) and `subkey` is opened below
// that category's key.
struct KsName {
  int category;
  const wchar_t* subkey;
  bool mixer;  // the topology filters are named "<name> mixer"
};

// The render category's key gets the WaveCapture name and the capture
// category's key the WaveRender name: this is where the system reads them.
constexpr KsName kKsNames[] = {
    {0, L"#WaveCapture\\Device Parameters", false},    {0, L"#WaveRender\\Device Parameters", false},
    {0, L"#TopologyCapture\\Device Parameters", true}, {0, L"#TopologyRender\\Device Parameters", true},
    {1, L"#WaveCapture\\Device Parameters", false},    {2, L"#WaveRender\\Device Parameters", false},
};

// Each category is tried on its own, so an overlong key path or a registry failure in one is
// printed on standard error and the next category still runs. Category 0 gets four values and
// categories 1 and 2 one each; for a name "Desk" the topology subkeys get "Desk mixer".
void NameKsFilters(const std::wstring& device_key, const std::wstring& name) {
  for (int category = 0; category < 3; ++category) {
    try {
      const std::wstring key_path = KsCategoryKey(category, device_key);
      // An empty path means the formatted key did not fit KsCategoryKey's buffer; raising it as a
      // registry error lets the catch below print it.
      if (key_path.empty()) throw RegistryError(kCannotOpenFromRegistry, platform::kErrorInsufficientBuffer);
      CRegistry category_key;
      category_key.CreateKey(platform::registry::Hive::kLocalMachine, key_path);
      for (const KsName& row : kKsNames) {
        if (row.category != category) continue;
        CRegistry filter;
        filter.CreateKey(category_key, row.subkey);
        filter.SetString(L"FriendlyName", row.mixer ? name + L" mixer" : name);
      }
    } catch (const RegistryError& error) {
      platform::WriteStd(platform::StdStream::kErr, L"Failed to set KS pin name in registry key for " + name + L": " +
                                                        FromUtf8(error.what()) + L"\n");
    }
  }
}

}  // namespace

// The device key replaces the %ls in the category's format; std::swprintf gives a negative result
// when the text and its terminator do not fit, and any count of 256 or more is refused too, so an
// overlong key yields the empty string that callers treat as failure.
std::wstring KsCategoryKey(int category, const std::wstring& device_key) {
  // Formatted into a buffer of 256 characters as the system's key paths
  // are; a device key too long for it gives no key.
  wchar_t buffer[256];
  const int n = std::swprintf(buffer, 256, kKsCategoryFormats[category], device_key.c_str());
  if (n < 0 || n >= 256) return {};
  return buffer;
}

// For a name Desk the request is { "set": { "processorname":"Desk"}}; the name always passes
// through EscapeJsonText first.
std::string MakeProcessorNameRequest(const std::wstring& name) {
  return "{ \"set\": { \"processorname\":\"" + EscapeJsonText(name) + "\"}}";
}

void ApplyDeviceName(const std::wstring& interface_path, const library::CInstance& instance, const std::wstring& name) {
  {
    // The client lives only in this block, so it is released before the endpoint and registry
    // steps run.
    const std::shared_ptr<library::CInstance::CClient> client = instance.NewClient();
    client->Send(MakeProcessorNameRequest(name));
  }
  for (const auto& endpoint : GetEndpointChildren(interface_path, platform::kControlInterfaceClass)) {
    SetEndpointProperty(endpoint, platform::endpoints::kFriendlyName, name);
  }
  NameKsFilters(MakeDeviceKey(interface_path), name);
}

std::vector<std::wstring> GetEndpointChildren(const std::wstring& interface_path,
                                              const platform::Guid& interface_class) {
  std::vector<std::wstring> endpoints;
  // The interface path is reduced to a device key and then to an instance id, which limits the
  // information set to that one device.
  const std::wstring instance_id = DeviceKeyToInstanceId(MakeDeviceKey(interface_path));
  platform::setup::DeviceInfoSet set;
  if (const uint32_t rc = platform::setup::DeviceInfoSet::FromInterfaceClass(interface_class, instance_id, false, &set);
      rc != platform::kErrorSuccess) {
    NLOG(LogSeverity::kError) << L"SetupDiGetClassDevs failed: " << GetErrorText(rc);
    return endpoints;
  }
  if (const uint32_t rc = set.Enum(0); rc != platform::kErrorSuccess) {
    NLOG(LogSeverity::kError) << L"SetupDiEnumDeviceInfo failed: " << GetErrorText(rc);
    return endpoints;
  }
  std::wstring found_id;
  set.GetInstanceId(0, &found_id);
  NLOG(LogSeverity::kVerb5) << L"Found ID " << found_id << L" for " << interface_path;
  std::vector<std::wstring> children;
  bool string_list = false;
  if (set.GetChildren(0, &children, &string_list) != platform::kErrorSuccess) return endpoints;
  if (!string_list) {
    NLOG(LogSeverity::kError) << L"SetupDiGetDeviceProperty for PKEY_Device_Children did not return a string list";
    return endpoints;
  }
  for (const auto& child : children) {
    const size_t slash = child.rfind(L'\\');
    // Each child path keeps only what follows its last backslash, so "A\B\{0.0.0.00000000}.{…}"
    // becomes "{0.0.0.00000000}.{…}"; a child without a backslash is kept whole.
    endpoints.push_back(slash == std::wstring::npos ? child : child.substr(slash + 1));
    NLOG(LogSeverity::kVerb5) << L" + Found child " << child << L" for " << found_id;
  }
  return endpoints;
}

// Walks the active endpoints of both flows and writes to the first whose id equals `endpoint_id`;
// an endpoint whose store cannot be opened is logged and skipped, so when that is the target the
// result is false.
bool SetEndpointProperty(const std::wstring& endpoint_id, const platform::endpoints::PropertyKey& key,
                         const std::wstring& text) {
  namespace ep = platform::endpoints;
  std::vector<ep::Endpoint> endpoints;
  if (ep::EnumerateActiveEndpoints(ep::Flow::kAll, &endpoints) != platform::kErrorSuccess || endpoints.empty())
    return false;
  for (const auto& endpoint : endpoints) {
    ep::PropertyStore store;
    if (ep::PropertyStore::Open(endpoint.id, true, &store) != platform::kErrorSuccess) {
      NLOG(LogSeverity::kError) << L"OpenPropertyStore failed";
      continue;
    }
    if (endpoint.id != endpoint_id) continue;
    const uint32_t rc = store.SetString(key, text);
    if (rc == platform::kErrorSuccess) return true;
    NLOG(LogSeverity::kError) << L"Set PKEY_... failed: " << L"0x" << logging::Hex(rc, 8);
    return false;
  }
  return false;
}

}  // namespace norvex
