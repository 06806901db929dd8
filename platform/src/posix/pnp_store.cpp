/*
 * Keeps device-node, driver-package, audio-endpoint and kernel-streaming interface records as
 * registry keys under Hive::kLocalMachine, and reports results as uint32_t codes where
 * kErrorSuccess means success. CreateDeviceEndpoints stores two endpoint GUIDs in a node's
 * device-parameters key and builds endpoint and filter keys from them. DeleteDeviceNode reads
 * those same GUIDs back to remove everything again, and it does this before it deletes the node
 * itself. EnsureDriverHost pings a host over a local socket. If there is no reply and at least one
 * node is started, it launches the host program named by that node's driver package.
 */
#include "platform/pnp_store.h"


#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/daemon.h"
#include "platform/device_interface.h"
#include "platform/device_wire.h"
#include "platform/error_codes.h"
#include "platform/local_socket.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace platform::pnp {
namespace fs = std::filesystem;
using registry::Hive;
using registry::Key;

namespace {

// The three interface categories under which CreateDeviceEndpoints writes filter keys and which
// DeleteDeviceNode clears.
constexpr Guid kCategoryAudio{0x6994AD04, 0x93EF, 0x11D0, {0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
constexpr Guid kCategoryRender{0x65E8773D, 0x8F56, 0x11D0, {0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
constexpr Guid kCategoryCapture{0x65E8773E, 0x8F56, 0x11D0, {0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

// Both prefixes are 17 characters long, which EndpointPropertiesKey relies on when it cuts the
// GUID off an endpoint id.
constexpr std::wstring_view kRenderPrefix = L"{0.0.0.00000000}.";
constexpr std::wstring_view kCapturePrefix = L"{0.0.1.00000000}.";
// Value names written into each endpoint's Properties key.
constexpr std::wstring_view kFriendlyNameProperty = L"{a45c254e-df1c-4efd-8020-67d146a850e0},2";
constexpr std::wstring_view kInstanceIdProperty = L"{b3f8fa53-0004-438e-9003-51a46e139bfc},2";

// For example, "ROOT\MEDIA\0000" gives kEnumRootKey + "\ROOT\MEDIA\0000".
std::wstring NodeKey(std::wstring_view instance_id) {
  return std::wstring(kEnumRootKey) + L"\\" + std::wstring(instance_id);
}

// Turns the instance id into a single key name, for example "ROOT\MEDIA\0000" becomes
// "ROOT#MEDIA#0000".
std::wstring DeviceKeyOf(std::wstring_view instance_id) {
  std::wstring key(instance_id);
  std::replace(key.begin(), key.end(), L'\\', L'#');
  return key;
}

// The KS interface key of a device under one category, with the category's
// GUID in lower case as the system writes it.
std::wstring KsInterfaceKey(const Guid& category, std::wstring_view instance_id) {
  const std::wstring cat = GuidToString(category, GuidCase::kLower);
  // The result is kDeviceClassesKey\{cat}\##?#ROOT#MEDIA#0000#{cat}, with the category repeated at
  // the end of the subkey name.
  return std::wstring(kDeviceClassesKey) + L"\\" + cat + L"\\##?#" + DeviceKeyOf(instance_id) + L"#" + cat;
}

std::wstring ReadString(const Key& key, std::wstring_view name) {
  std::wstring text;
  // A missing value and a failed read both give an empty string, so callers cannot tell them from
  // a stored empty string.
  return key.GetString(name, &text) == kErrorSuccess ? text : std::wstring();
}

uint32_t ReadDword(const Key& key, std::wstring_view name) {
  uint32_t value = 0;
  // Returns 0 for a missing or unreadable value, the same as a stored 0.
  return key.GetDword(name, &value) == kErrorSuccess ? value : 0;
}

std::vector<std::wstring> ReadMulti(const Key& key, std::wstring_view name) {
  std::vector<std::wstring> list;
  // Cleared on failure so that a partly filled list never reaches the caller.
  if (key.GetMultiString(name, &list) != kErrorSuccess) list.clear();
  return list;
}

// Sets a text value unless it is there already (names given by users stay).
uint32_t SetStringIfMissing(Key& key, std::wstring_view name, std::wstring_view text) {
  std::wstring existing;
  // Any value that can be read is kept, even an empty one; only a failed read leads to a write.
  if (key.GetString(name, &existing) == kErrorSuccess) return kErrorSuccess;
  return key.SetString(name, text);
}

uint32_t WriteKsFilter(const Guid& category, std::wstring_view instance_id, std::wstring_view filter,
                       std::wstring_view friendly_name) {
  Key key;
  // The layout is <interface key>\#<filter>\<kDeviceParametersKey>.
  const std::wstring path = KsInterfaceKey(category, instance_id) + L"\\#" + std::wstring(filter) + L"\\" +
                            std::wstring(kDeviceParametersKey);
  if (const uint32_t rc = Key::Create(Hive::kLocalMachine, path, registry::kKeyRead | registry::kKeyWrite, key);
      rc != kErrorSuccess)
    return rc;
  return SetStringIfMissing(key, L"FriendlyName", friendly_name);
}

uint32_t DeleteSubtree(std::wstring_view parent_path, std::wstring_view name) {
  Key parent;
  uint32_t rc = Key::Open(Hive::kLocalMachine, parent_path, registry::kKeyAllAccess, parent);
  // A missing parent and a missing subtree both count as success, so deleting twice does no harm.
  if (rc == kErrorFileNotFound) return kErrorSuccess;
  if (rc != kErrorSuccess) return rc;
  rc = parent.DeleteTree(name);
  return rc == kErrorFileNotFound ? kErrorSuccess : rc;
}

uint32_t ReadPackageFrom(const Key& key, std::wstring_view name, DriverPackage* out) {
  *out = DriverPackage{};
  out->name = name;
  out->inf_path = ReadString(key, L"InfPath");
  out->original_path = ReadString(key, L"OriginalInfPath");
  out->driver_ver = ReadString(key, L"DriverVer");
  out->hardware_ids = ReadMulti(key, L"HardwareIds");
  out->class_name = ReadString(key, L"Class");
  // A ClassGuid that cannot be parsed becomes the zero Guid{}.
  out->class_guid = ParseGuid(ReadString(key, L"ClassGuid")).value_or(Guid{});
  out->description = ReadString(key, L"DeviceDesc");
  out->host_program = ReadString(key, L"HostProgram");
  return kErrorSuccess;
}

}  // namespace

uint32_t ReadDeviceNode(std::wstring_view instance_id, DeviceNode* out) {
  *out = DeviceNode{};
  Key key;
  if (const uint32_t rc = Key::Open(Hive::kLocalMachine, NodeKey(instance_id), registry::kKeyRead, key);
      rc != kErrorSuccess)
    return rc;
  out->instance_id = instance_id;
  out->hardware_ids = ReadMulti(key, L"HardwareID");
  out->class_name = ReadString(key, L"Class");
  out->class_guid = ParseGuid(ReadString(key, L"ClassGUID")).value_or(Guid{});
  out->description = ReadString(key, L"DeviceDesc");
  out->package = ReadString(key, L"DriverPackage");
  // The raw DWORD is cast without a range check; a missing value gives state 0.
  out->state = static_cast<NodeState>(ReadDword(key, L"NodeState"));
  out->remove_at_restart = ReadDword(key, L"RemoveAtRestart") != 0;
  out->children = ReadMulti(key, L"Children");
  return kErrorSuccess;
}

uint32_t ListDeviceNodes(std::vector<DeviceNode>* out) {
  out->clear();
  Key root;
  // Only nodes under ROOT are listed, as ROOT\<class>\<number>, which is two levels of subkeys.
  const std::wstring root_path = std::wstring(kEnumRootKey) + L"\\ROOT";
  uint32_t rc = Key::Open(Hive::kLocalMachine, root_path, registry::kKeyRead, root);
  if (rc == kErrorFileNotFound) return kErrorSuccess;
  if (rc != kErrorSuccess) return rc;
  std::wstring class_name;
  // Enumeration stops at the first index that does not return kErrorSuccess, whether that is the
  // end or an error.
  for (uint32_t i = 0; root.EnumKey(i, &class_name) == kErrorSuccess; ++i) {
    Key cls;
    // A class key that cannot be opened, or a node that cannot be read, is skipped. Once ROOT
    // opens, the result is always kErrorSuccess, even when the list is partial.
    if (Key::Open(root, class_name, registry::kKeyRead, cls) != kErrorSuccess) continue;
    std::wstring number;
    for (uint32_t j = 0; cls.EnumKey(j, &number) == kErrorSuccess; ++j) {
      DeviceNode node;
      if (ReadDeviceNode(L"ROOT\\" + class_name + L"\\" + number, &node) == kErrorSuccess)
        out->push_back(std::move(node));
    }
  }
  return kErrorSuccess;
}

uint32_t SetNodeState(std::wstring_view instance_id, NodeState state) {
  return SetNodeValueDword(instance_id, L"NodeState", static_cast<uint32_t>(state));
}

uint32_t SetNodeValueDword(std::wstring_view instance_id, std::wstring_view name, uint32_t value) {
  Key key;
  if (const uint32_t rc = Key::Open(Hive::kLocalMachine, NodeKey(instance_id), registry::kKeyWrite, key);
      rc != kErrorSuccess)
    return rc;
  // The node key must already exist; this opens it and never creates it.
  return key.SetDword(name, value);
}

uint32_t ReadDeviceParameter(std::wstring_view instance_id, std::wstring_view name) {
  Key key;
  if (Key::Open(Hive::kLocalMachine, NodeKey(instance_id) + L"\\" + std::wstring(kDeviceParametersKey),
                registry::kKeyRead, key) != kErrorSuccess)
    return 0;
  return ReadDword(key, name);
}

uint32_t DeleteDeviceNode(std::wstring_view instance_id) {
  Key params;
  if (Key::Open(Hive::kLocalMachine, NodeKey(instance_id) + L"\\" + std::wstring(kDeviceParametersKey),
                registry::kKeyRead, params) == kErrorSuccess) {
    for (const auto& [value, direction] : {std::pair{L"RenderEndpoint", L"Render"}, {L"CaptureEndpoint", L"Capture"}}) {
      const std::wstring guid = ReadString(params, value);
      // Failures here are ignored; only the final node deletion decides the return code.
      if (!guid.empty()) DeleteSubtree(std::wstring(kEndpointsKey) + L"\\" + direction, guid);
    }
  }
  // The handle is released before the subtree that contains it is deleted.
  params.Close();
  for (const Guid& category : {kCategoryAudio, kCategoryRender, kCategoryCapture}) {
    const std::wstring cat = GuidToString(category, GuidCase::kLower);
    // All four filter subkeys written under the audio category go with the single interface subkey
    // removed here.
    DeleteSubtree(std::wstring(kDeviceClassesKey) + L"\\" + cat, L"##?#" + DeviceKeyOf(instance_id) + L"#" + cat);
  }
  // For example, "ROOT\MEDIA\0000" splits into the parent "ROOT\MEDIA" and the name "0000". An id
  // without a backslash is rejected only after its endpoint and interface keys have already been
  // removed.
  const size_t split = instance_id.rfind(L'\\');
  if (split == std::wstring_view::npos) return kErrorInvalidParameter;
  return DeleteSubtree(NodeKey(instance_id.substr(0, split)), instance_id.substr(split + 1));
}

uint32_t ReadDriverPackage(std::wstring_view name, DriverPackage* out) {
  Key key;
  if (const uint32_t rc = Key::Open(Hive::kLocalMachine, std::wstring(kPackagesKey) + L"\\" + std::wstring(name),
                                    registry::kKeyRead, key);
      rc != kErrorSuccess)
    return rc;
  return ReadPackageFrom(key, name, out);
}

uint32_t WriteDriverPackage(const DriverPackage& p) {
  Key key;
  // Create opens an existing package key as well, so writing again overwrites the listed values
  // and leaves any others in place.
  if (const uint32_t rc = Key::Create(Hive::kLocalMachine, std::wstring(kPackagesKey) + L"\\" + p.name,
                                      registry::kKeyRead | registry::kKeyWrite, key);
      rc != kErrorSuccess)
    return rc;
  // The chain stops at the first failure, and values written before it stay written.
  uint32_t rc = key.SetString(L"InfPath", p.inf_path);
  if (rc == kErrorSuccess) rc = key.SetString(L"OriginalInfPath", p.original_path);
  if (rc == kErrorSuccess) rc = key.SetString(L"DriverVer", p.driver_ver);
  if (rc == kErrorSuccess) rc = key.SetMultiString(L"HardwareIds", p.hardware_ids);
  if (rc == kErrorSuccess) rc = key.SetString(L"Class", p.class_name);
  if (rc == kErrorSuccess) rc = key.SetString(L"ClassGuid", GuidToString(p.class_guid, GuidCase::kLower));
  if (rc == kErrorSuccess) rc = key.SetString(L"DeviceDesc", p.description);
  if (rc == kErrorSuccess) rc = key.SetString(L"HostProgram", p.host_program);
  return rc;
}

uint32_t FindDriverPackage(std::wstring_view hardware_id, DriverPackage* out) {
  Key packages;
  uint32_t rc = Key::Open(Hive::kLocalMachine, kPackagesKey, registry::kKeyRead, packages);
  // A missing packages key is reported as kErrorNotFound, the same as "no package matched".
  if (rc == kErrorFileNotFound) return kErrorNotFound;
  if (rc != kErrorSuccess) return rc;
  // Both sides go through FoldCase, so the match ignores case; the first package in enumeration
  // order that lists the id wins.
  const std::wstring wanted = FoldCase(hardware_id);
  std::wstring name;
  for (uint32_t i = 0; packages.EnumKey(i, &name) == kErrorSuccess; ++i) {
    Key key;
    if (Key::Open(packages, name, registry::kKeyRead, key) != kErrorSuccess) continue;
    for (const auto& id : ReadMulti(key, L"HardwareIds")) {
      if (FoldCase(id) == wanted) return ReadPackageFrom(key, name, out);
    }
  }
  return kErrorNotFound;
}

uint32_t CreateDeviceEndpoints(const DeviceNode& node, std::vector<DeviceEndpoint>* endpoints) {
  endpoints->clear();
  Key params;
  if (const uint32_t rc = Key::Create(Hive::kLocalMachine,
                                      NodeKey(node.instance_id) + L"\\" + std::wstring(kDeviceParametersKey),
                                      registry::kKeyRead | registry::kKeyWrite, params);
      rc != kErrorSuccess)
    return rc;
  // The fallback description also names the endpoints and filters, for example "Speakers (Virtual
  // Audio Device)".
  const std::wstring description = node.description.empty() ? L"Virtual Audio Device" : node.description;
  std::vector<std::wstring> children;
  struct Side {
    const wchar_t* value;
    const wchar_t* direction;
    std::wstring_view prefix;
    const wchar_t* label;
    bool render;
  };
  for (const Side& side : {Side{L"RenderEndpoint", L"Render", kRenderPrefix, L"Speakers", true},
                           Side{L"CaptureEndpoint", L"Capture", kCapturePrefix, L"Microphone", false}}) {
    std::wstring guid = ReadString(params, side.value);
    // A stored GUID is reused, so running this again keeps the same endpoint ids; a new random one
    // is made only when the value is missing or cannot be parsed.
    if (!ParseGuid(guid)) {
      guid = GuidToString(NewRandomGuid(), GuidCase::kLower);
      if (const uint32_t rc = params.SetString(side.value, guid); rc != kErrorSuccess) return rc;
    }
    Key endpoint;
    const std::wstring path = std::wstring(kEndpointsKey) + L"\\" + side.direction + L"\\" + guid;
    if (const uint32_t rc = Key::Create(Hive::kLocalMachine, path, registry::kKeyRead | registry::kKeyWrite, endpoint);
        rc != kErrorSuccess)
      return rc;
    // Failures from here on return at once, leaving keys written earlier in this call in place.
    if (const uint32_t rc = endpoint.SetDword(L"DeviceState", 1); rc != kErrorSuccess) return rc;
    Key properties;
    if (const uint32_t rc = Key::Create(endpoint, L"Properties", registry::kKeyRead | registry::kKeyWrite, properties);
        rc != kErrorSuccess)
      return rc;
    // The friendly name is written only if missing, so a name a user changed stays. The instance
    // id is always overwritten. Write failures of both are ignored.
    SetStringIfMissing(properties, kFriendlyNameProperty, std::wstring(side.label) + L" (" + description + L")");
    properties.SetString(kInstanceIdProperty, node.instance_id);
    // The endpoint id is the direction prefix followed by the braced GUID, the form that
    // EndpointPropertiesKey takes apart.
    const std::wstring id = std::wstring(side.prefix) + guid;
    children.push_back(L"SWD\\MMDEVAPI\\" + id);
    endpoints->push_back(DeviceEndpoint{id, side.render});
  }
  Key node_key;
  if (const uint32_t rc = Key::Open(Hive::kLocalMachine, NodeKey(node.instance_id), registry::kKeyWrite, node_key);
      rc != kErrorSuccess)
    return rc;
  // The Children list is replaced as a whole with the two endpoint entries.
  if (const uint32_t rc = node_key.SetMultiString(L"Children", children); rc != kErrorSuccess) return rc;

  const std::wstring mixer = description + L" mixer";
  struct Filter {
    const Guid* category;
    const wchar_t* name;
    const std::wstring* friendly;
  };
  // Six filter keys: four under kCategoryAudio and one each under the render and capture
  // categories. Topology filters get the "mixer" name.
  for (const Filter& f : {Filter{&kCategoryAudio, L"WaveRender", &description},
                          Filter{&kCategoryAudio, L"WaveCapture", &description},
                          Filter{&kCategoryAudio, L"TopologyRender", &mixer},
                          Filter{&kCategoryAudio, L"TopologyCapture", &mixer},
                          Filter{&kCategoryRender, L"WaveRender", &description},
                          Filter{&kCategoryCapture, L"WaveCapture", &description}}) {
    if (const uint32_t rc = WriteKsFilter(*f.category, node.instance_id, f.name, *f.friendly); rc != kErrorSuccess)
      return rc;
  }
  return kErrorSuccess;
}

std::wstring EndpointPropertiesKey(std::wstring_view endpoint_id) {
  const wchar_t* direction = nullptr;
  if (endpoint_id.substr(0, kRenderPrefix.size()) == kRenderPrefix) direction = L"Render";
  if (endpoint_id.substr(0, kCapturePrefix.size()) == kCapturePrefix) direction = L"Capture";
  if (direction == nullptr) return {};
  // Taking the size of kRenderPrefix is correct for capture ids too, because both prefixes have
  // the same length.
  const std::wstring_view guid = endpoint_id.substr(kRenderPrefix.size());
  // Only the 38-character braced GUID form is accepted, so trailing text after a valid GUID makes
  // the result empty.
  if (!ParseGuid(guid) || guid.size() != 38) return {};
  return std::wstring(kEndpointsKey) + L"\\" + direction + L"\\" + std::wstring(guid) + L"\\Properties";
}

uint32_t HostCommand(std::string_view command, std::string* answer, int timeout_ms) {
  return SocketCommand(wire::DriverHostFolder(), "host.sock", wire::kCommand, wire::kReply, command, answer,
                       timeout_ms);
}

uint32_t EnsureDriverHost() {
  // If a running host answers, nothing else is done.
  if (HostCommand("ping", nullptr, 2000) == kErrorSuccess) return kErrorSuccess;
  std::vector<DeviceNode> nodes;
  if (const uint32_t rc = ListDeviceNodes(&nodes); rc != kErrorSuccess) return rc;
  std::wstring program;
  for (const auto& node : nodes) {
    // The host program comes from the first started node, in list order, whose driver package
    // names one.
    if (node.state != NodeState::kStarted) continue;
    DriverPackage package;
    if (ReadDriverPackage(node.package, &package) == kErrorSuccess && !package.host_program.empty()) {
      program = package.host_program;
      break;
    }
  }
  const bool needed = std::any_of(nodes.begin(), nodes.end(),
                                  [](const DeviceNode& n) { return n.state == NodeState::kStarted; });
  // With no started node, no host is needed and the result is success even if no program was
  // found.
  if (!needed) return kErrorSuccess;
  // Started nodes exist, but none of their packages names a host program.
  if (program.empty()) return kErrorFileNotFound;
  if (const uint32_t rc = SpawnDaemon(program, {"arvix-vad", "host"}, wire::DriverHostFolder() / "host.log");
      rc != kErrorSuccess)
    return rc;
  // The host answers only once it serves every started device.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Each ping may wait up to 1 s, so the whole wait can run a little past 10 s.
  while (std::chrono::steady_clock::now() < deadline) {
    if (HostCommand("ping", nullptr, 1000) == kErrorSuccess) return kErrorSuccess;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // On timeout the daemon that was spawned is left running.
  return kErrorServiceNotActive;
}

}  // namespace platform::pnp
