#pragma once
// What the Plug and Play stand-in records about drivers and devices, and the
// driver host that runs the virtual audio devices.
//
// Everything lives in the machine hive as on Windows, so it survives the
// processes that wrote it:
//   SYSTEM\DriverDatabase\DriverPackages\<inf name>   installed packages
//   SYSTEM\CurrentControlSet\Enum\ROOT\<CLASS>\NNNN   device nodes
//     "Device Parameters" subkey: per-device settings of the driver
//   SOFTWARE\Microsoft\Windows\CurrentVersion\MMDevices\Audio\{Render,Capture}\{guid}
//                                                     audio endpoints and
//                                                     their property stores
//   SYSTEM\CurrentControlSet\Control\DeviceClasses\{category}\##?#<key>#{category}\#<filter>
//                                                     KS filter interfaces
// The setup calls (platform/device_setup.h) and the driver host
// (standins/vad) share these functions; all are thread-safe (each call
// opens its own keys) and return Windows error codes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/guid.h"

namespace platform::pnp {

inline constexpr std::wstring_view kEnumRootKey = L"SYSTEM\\CurrentControlSet\\Enum";
inline constexpr std::wstring_view kPackagesKey = L"SYSTEM\\DriverDatabase\\DriverPackages";
inline constexpr std::wstring_view kEndpointsKey =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio";
inline constexpr std::wstring_view kDeviceClassesKey = L"SYSTEM\\CurrentControlSet\\Control\\DeviceClasses";
inline constexpr std::wstring_view kDeviceParametersKey = L"Device Parameters";

// Per-device settings read by the driver host from "Device Parameters"
// (REG_DWORD, 0 or absent = off):
//   "FreeRun"      the block clock runs as fast as the reader asks
//   "VetoRemoval"  the driver refuses to be removed (as a device still in
//                  use does): the removal is cancelled and needs a restart
//   "ShortTransfers" every transfer on a control handle opened afterwards
//                  completes one frame short (to test callers' checks)
inline constexpr std::wstring_view kFreeRunValue = L"FreeRun";
inline constexpr std::wstring_view kVetoRemovalValue = L"VetoRemoval";
inline constexpr std::wstring_view kShortTransfersValue = L"ShortTransfers";

// Life of a device node.
enum class NodeState : uint32_t {
  kPhantom = 0,     // created in a device information set, not registered
  kRegistered = 1,  // registered, no driver installed
  kStarted = 2,     // driver installed: the driver host runs it
};

struct DeviceNode {
  std::wstring instance_id;  // "ROOT\MEDIA\0000"
  std::vector<std::wstring> hardware_ids;
  std::wstring class_name;
  Guid class_guid;
  std::wstring description;
  std::wstring package;  // installed driver package, empty without driver
  NodeState state = NodeState::kPhantom;
  bool remove_at_restart = false;      // a vetoed removal waits for the restart
  std::vector<std::wstring> children;  // "SWD\MMDEVAPI\{0.0.0.00000000}.{guid}" ...
};

struct DriverPackage {
  std::wstring name;           // "virtualaudioarvix.inf"
  std::wstring inf_path;       // the copy in the driver store
  std::wstring original_path;  // where it was installed from
  std::wstring driver_ver;     // "MM/DD/YYYY,a.b.c.d" as the INF gives it
  std::vector<std::wstring> hardware_ids;
  std::wstring class_name;
  Guid class_guid;
  std::wstring description;
  std::wstring host_program;  // absolute path of the driver host
};

uint32_t ReadDeviceNode(std::wstring_view instance_id, DeviceNode* out);
// Every node below Enum\ROOT, in instance id order.
uint32_t ListDeviceNodes(std::vector<DeviceNode>* out);
uint32_t SetNodeState(std::wstring_view instance_id, NodeState state);
uint32_t SetNodeValueDword(std::wstring_view instance_id, std::wstring_view name, uint32_t value);
// Reads a DWORD of the node's "Device Parameters"; 0 when absent.
uint32_t ReadDeviceParameter(std::wstring_view instance_id, std::wstring_view name);
// Deletes the node with its endpoints and KS interface keys.
uint32_t DeleteDeviceNode(std::wstring_view instance_id);

uint32_t ReadDriverPackage(std::wstring_view name, DriverPackage* out);
uint32_t WriteDriverPackage(const DriverPackage& package);
// The installed package whose hardware ids contain `hardware_id`
// (compared without regard to case); ERROR_NOT_FOUND when none.
uint32_t FindDriverPackage(std::wstring_view hardware_id, DriverPackage* out);

// Endpoint ids of a device: "{0.0.0.00000000}.{guid}" (render) and
// "{0.0.1.00000000}.{guid}" (capture), the guids fixed at the first start.
struct DeviceEndpoint {
  std::wstring id;
  bool render = true;
};
// Creates (or refreshes) the device's endpoints with their property stores,
// its "Children" and its KS filter interface keys, keeping names already
// given. Called by the driver when it starts a device.
uint32_t CreateDeviceEndpoints(const DeviceNode& node, std::vector<DeviceEndpoint>* endpoints);
// The registry key of an endpoint's property store, "" for an unknown id.
std::wstring EndpointPropertiesKey(std::wstring_view endpoint_id);

// The driver host. EnsureDriverHost starts it when a started device exists
// and none runs, and returns once it serves every started device (0), or
// with the reason it could not be started. HostCommand sends one command
// line to a running host and waits at most `timeout_ms` for its answer:
// ERROR_SERVICE_NOT_ACTIVE when no host runs.
uint32_t EnsureDriverHost();
uint32_t HostCommand(std::string_view command, std::string* answer, int timeout_ms = 15000);

}  // namespace platform::pnp
