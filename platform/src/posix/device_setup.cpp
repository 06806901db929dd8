/*
 * Carries out device setup over a registry-backed node store and a driver host process. An INF
 * package is parsed, checked for version, hardware ids and its host program, copied into a store
 * folder named by a hash of its bytes, and recorded, after which a node gets the package on its
 * key and is started in the host. DeviceInfoSet elements record whether this set created a node
 * and whether it was registered. A node created here stays phantom until RegisterDevice, and
 * Destroy deletes it otherwise. Removal asks the host first, and a veto defers it to a restart.
 */
#include "platform/device_setup.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>
#include <thread>

#include "inf_file.h"
#include "platform/device_interface.h"
#include "platform/error_codes.h"
#include "platform/paths.h"
#include "platform/pnp_store.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "restart_prompt.h"

namespace platform::setup {
namespace fs = std::filesystem;
using registry::Hive;
using registry::Key;

namespace {

// Only ASCII letters change, so "Media" becomes "MEDIA" and other characters pass unchanged.
std::wstring Upper(std::wstring_view text) {
  std::wstring out(text);
  for (auto& c : out) {
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  }
  return out;
}

// Both sides are case-folded, so hardware ids match regardless of case.
bool Contains(const std::vector<std::wstring>& ids, std::wstring_view id) {
  const std::wstring wanted = FoldCase(id);
  return std::any_of(ids.begin(), ids.end(), [&](const std::wstring& x) { return FoldCase(x) == wanted; });
}

// FNV-1a of the package file, naming its folder in the driver store as
// Windows names it by a hash of the package.
uint32_t HashOf(const std::string& bytes) {
  uint32_t h = 2166136261u;
  for (const unsigned char c : bytes) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

// A package without a description names the node by its package name.
std::wstring NodeDescriptionOrPackage(const pnp::DriverPackage& package) {
  return package.description.empty() ? package.name : package.description;
}

// Starts a device whose node is marked started in the driver host. The
// request is repeated until a host has acknowledged it: a host that is
// starting up (or shutting down) may not answer yet, and the one that
// answers later must be told about this device all the same. Starting a
// device twice is harmless, so a repeated request after a lost answer is
// fine.
uint32_t StartInHost(std::wstring_view instance_id) {
  // Only "not active" and "timed out" are retried, every 10 ms for up to 30 seconds. Any other
  // result, success included, is returned at once. A host that is still not active after
  // EnsureDriverHost is tolerated, and the loop tries again.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    uint32_t rc = pnp::HostCommand("start " + ToUtf8(instance_id), nullptr);
    if (rc != kErrorServiceNotActive && rc != kErrorWaitTimeout) return rc;
    if (std::chrono::steady_clock::now() >= deadline) return rc;
    if (rc == kErrorServiceNotActive) {
      const uint32_t ensured = pnp::EnsureDriverHost();
      if (ensured != kErrorSuccess && ensured != kErrorServiceNotActive) return ensured;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Puts the package on the node and marks it started; a node that was not
// started before is started in the driver host too (one that was keeps
// running with the new package).
uint32_t InstallOnNode(std::wstring_view instance_id, const pnp::DriverPackage& package, bool was_started) {
  // A missing node key is reported as no such device instance.
  Key key;
  if (const uint32_t rc = Key::Open(Hive::kLocalMachine, std::wstring(pnp::kEnumRootKey) + L"\\" + std::wstring(instance_id),
                                    registry::kKeyWrite, key);
      rc != kErrorSuccess)
    return rc == kErrorFileNotFound ? kErrorNoSuchDevinst : rc;
  // The writes stop at the first failure, and the host start happens only when all three
  // succeeded.
  uint32_t rc = key.SetString(L"DriverPackage", package.name);
  if (rc == kErrorSuccess) rc = key.SetString(L"DeviceDesc", NodeDescriptionOrPackage(package));
  if (rc == kErrorSuccess) rc = key.SetDword(L"NodeState", static_cast<uint32_t>(pnp::NodeState::kStarted));
  key.Close();
  if (rc != kErrorSuccess || was_started) return rc;
  return StartInHost(instance_id);
}

}  // namespace

// The parse detail is discarded; only the class GUID and name are returned.
uint32_t GetInfClass(const fs::path& inf, Guid* class_guid, std::wstring* class_name) {
  InfPackage package;
  std::string detail;
  if (const uint32_t rc = ReadInf(inf, &package, &detail); rc != kErrorSuccess) return rc;
  *class_guid = package.class_guid;
  *class_name = package.class_name;
  return kErrorSuccess;
}

// The package name is the case-folded INF file name, so "Vad.inf" and "vad.inf" are the same
// package.
uint32_t InstallDriverPackage(const fs::path& inf, bool* need_reboot) {
  *need_reboot = false;
  InfPackage parsed;
  std::string detail;
  if (const uint32_t rc = ReadInf(inf, &parsed, &detail); rc != kErrorSuccess) return rc;
  // Seven numbers are compared lexicographically by std::array, so the date fields decide before
  // the a.b.c.d part.
  std::array<uint32_t, 7> version{};
  if (!ParseDriverVer(parsed.driver_ver, &version)) {
    SetLastInfError(inf.string() + ": [Version] DriverVer \"" + ToUtf8(parsed.driver_ver) +
                    "\" is not of the form MM/DD/YYYY,a.b.c.d");
    return kErrorInvalidData;
  }
  if (parsed.hardware_ids.empty()) {
    SetLastInfError(inf.string() + ": no model names a hardware id");
    return kErrorInvalidData;
  }
  // The driver itself: a program named by the package, next to the INF.
  const fs::path host = inf.parent_path() / ToUtf8(parsed.host_program);
  if (parsed.host_program.empty() || ::access(host.c_str(), X_OK) != 0) {
    SetLastInfError(inf.string() + ": the driver program \"" + host.string() + "\" named by DriverHost is missing");
    return kErrorFileNotFound;
  }

  const std::wstring name = FoldCase(FromUtf8(inf.filename().string()));
  pnp::DriverPackage existing;
  if (pnp::ReadDriverPackage(name, &existing) == kErrorSuccess) {
    std::array<uint32_t, 7> installed{};
    // An equal or older version installs nothing and returns "no more items".
    // UpdateDriverForDevices treats that as success.
    if (ParseDriverVer(existing.driver_ver, &installed) && version <= installed) return kErrorNoMoreItems;
  }

  std::ifstream in(inf, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A read error other than reaching end of file counts as a missing file.
  if (!in.good() && !in.eof()) return kErrorFileNotFound;
  char hash[16];
  // The hash is written as eight zero-padded hex digits, so 0x1a2b gives "00001a2b".
  std::snprintf(hash, sizeof hash, "%08x", HashOf(bytes));
  const fs::path store = SystemRoot() / "DriverStore" / "FileRepository" / (ToUtf8(name) + "_amd64_" + hash);
  std::error_code ec;
  fs::create_directories(store, ec);
  // The same ec is reused, and copy_file resets it, so only a failed copy ends the install here.
  fs::copy_file(inf, store / inf.filename(), fs::copy_options::overwrite_existing, ec);
  if (ec) return kErrorAccessDenied;

  pnp::DriverPackage package;
  package.name = name;
  package.inf_path = FromUtf8((store / inf.filename()).string());
  package.original_path = FromUtf8(inf.string());
  package.driver_ver = parsed.driver_ver;
  package.hardware_ids = parsed.hardware_ids;
  package.class_name = parsed.class_name;
  package.class_guid = parsed.class_guid;
  package.description = parsed.description;
  package.host_program = FromUtf8(fs::absolute(host, ec).lexically_normal().string());
  // The restart flag is set only once the package record is written.
  if (const uint32_t rc = pnp::WriteDriverPackage(package); rc != kErrorSuccess) return rc;
  *need_reboot = RestartRequiredByEnvironment();
  return kErrorSuccess;
}

// The package applied is the one found by hardware id in the store, which after a "no more items"
// result is the one already installed.
uint32_t UpdateDriverForDevices(std::wstring_view hardware_id, const fs::path& inf, bool* need_reboot) {
  *need_reboot = false;
  bool reboot = false;
  const uint32_t installed = InstallDriverPackage(inf, &reboot);
  if (installed != kErrorSuccess && installed != kErrorNoMoreItems) return installed;
  pnp::DriverPackage package;
  if (const uint32_t rc = pnp::FindDriverPackage(hardware_id, &package); rc != kErrorSuccess) return rc;
  std::vector<pnp::DeviceNode> nodes;
  if (const uint32_t rc = pnp::ListDeviceNodes(&nodes); rc != kErrorSuccess) return rc;
  bool any = false;
  for (const auto& node : nodes) {
    // Phantom nodes, nodes marked for removal at restart and nodes without the hardware id are
    // skipped.
    if (node.state == pnp::NodeState::kPhantom || node.remove_at_restart || !Contains(node.hardware_ids, hardware_id))
      continue;
    // Every present device of the hardware id gets the package; one that had
    // no driver yet (created before any package was installed) is started
    // with it, as Windows installs the driver on it and starts it.
    if (const uint32_t rc = InstallOnNode(node.instance_id, package, node.state == pnp::NodeState::kStarted); rc != kErrorSuccess) return rc;
    any = true;
  }
  // No matching device is an error even though the package itself may have been installed above.
  if (!any) return kErrorNoSuchDevinst;
  *need_reboot = reboot || RestartRequiredByEnvironment();
  return kErrorSuccess;
}

// Registered nodes, and nodes this set only enumerated, stay. Deletion results are ignored so that
// this can stay noexcept.
void DeviceInfoSet::Destroy() noexcept {
  for (const Element& e : elements_) {
    if (e.created_here && !e.registered) pnp::DeleteDeviceNode(e.instance_id);
  }
  elements_.clear();
}

// Move-assigning a fresh set first destroys whatever the output set held.
uint32_t DeviceInfoSet::Create(const Guid& class_guid, DeviceInfoSet* out) {
  *out = DeviceInfoSet();
  out->class_guid_ = class_guid;
  return kErrorSuccess;
}

// Interface classes other than the control class yield an empty set with success.
uint32_t DeviceInfoSet::FromInterfaceClass(const Guid& interface_class, std::wstring_view instance_id,
                                           bool present_only, DeviceInfoSet* out) {
  *out = DeviceInfoSet();
  // Only the virtual audio driver registers interfaces in this system.
  if (interface_class != kControlInterfaceClass) return kErrorSuccess;
  std::vector<pnp::DeviceNode> nodes;
  if (const uint32_t rc = pnp::ListDeviceNodes(&nodes); rc != kErrorSuccess) return rc;
  std::set<std::wstring> present;
  if (present_only) {
    std::vector<std::wstring> links;
    if (const uint32_t rc = ListPresentInterfaces(interface_class, &links); rc != kErrorSuccess) return rc;
    for (const auto& link : links) present.insert(FoldCase(link));
  }
  const std::wstring wanted = FoldCase(instance_id);
  for (const auto& node : nodes) {
    // Only started nodes not marked for removal count, and an empty instance id selects them all.
    if (node.state != pnp::NodeState::kStarted || node.remove_at_restart) continue;
    if (!wanted.empty() && FoldCase(node.instance_id) != wanted) continue;
    // Presence is tested by the node's folded symbolic link against the links whose sockets still
    // listen.
    if (present_only && present.count(FoldCase(InterfaceSymbolicLink(node.instance_id, interface_class))) == 0)
      continue;
    // These elements count as registered and not created here, so Destroy never deletes them.
    out->elements_.push_back(Element{node.instance_id, false, true});
  }
  return kErrorSuccess;
}

// Takes the first free number under ROOT\<CLASS>. If 0000 and 0001 exist, Key::Create reports them
// as not created and the node becomes ...\0002.
uint32_t DeviceInfoSet::CreateDeviceInfo(std::wstring_view class_name, const Guid& class_guid, size_t* index) {
  const std::wstring parent = std::wstring(pnp::kEnumRootKey) + L"\\ROOT\\" + Upper(class_name);
  for (int n = 0; n < 10000; ++n) {
    wchar_t number[8];
    // The size of 8 includes the terminator, and n below 10000 always gives four digits.
    std::swprintf(number, 8, L"%04d", n);
    Key key;
    bool created = false;
    if (const uint32_t rc = Key::Create(Hive::kLocalMachine, parent + L"\\" + number,
                                        registry::kKeyRead | registry::kKeyWrite, key, &created);
        rc != kErrorSuccess)
      return rc;
    if (!created) continue;
    uint32_t rc = key.SetString(L"Class", std::wstring(class_name));
    if (rc == kErrorSuccess) rc = key.SetString(L"ClassGUID", GuidToString(class_guid, GuidCase::kLower));
    // The node starts phantom, so InstallDevice rejects it until RegisterDevice.
    if (rc == kErrorSuccess) rc = key.SetDword(L"NodeState", static_cast<uint32_t>(pnp::NodeState::kPhantom));
    const std::wstring id = L"ROOT\\" + Upper(class_name) + L"\\" + number;
    if (rc != kErrorSuccess) {
      key.Close();
      // A half-written node is deleted rather than kept in the set.
      pnp::DeleteDeviceNode(id);
      return rc;
    }
    elements_.push_back(Element{id, true, false});
    *index = elements_.size() - 1;
    return kErrorSuccess;
  }
  // All 10000 numbers are taken.
  return kErrorNoMoreItems;
}

// The node key must already exist, and the list replaces any earlier one.
uint32_t DeviceInfoSet::SetHardwareIds(size_t index, const std::vector<std::wstring>& ids) {
  if (index >= elements_.size()) return kErrorInvalidParameter;
  Key key;
  if (const uint32_t rc = Key::Open(Hive::kLocalMachine,
                                    std::wstring(pnp::kEnumRootKey) + L"\\" + elements_[index].instance_id,
                                    registry::kKeyWrite, key);
      rc != kErrorSuccess)
    return rc == kErrorFileNotFound ? kErrorNoSuchDevinst : rc;
  return key.SetMultiString(L"HardwareID", ids);
}

uint32_t DeviceInfoSet::RegisterDevice(size_t index) {
  if (index >= elements_.size()) return kErrorInvalidParameter;
  Element& e = elements_[index];
  // Registering twice succeeds without touching the node again.
  if (e.registered) return kErrorSuccess;
  const uint32_t rc = pnp::SetNodeState(e.instance_id, pnp::NodeState::kRegistered);
  if (rc != kErrorSuccess) return rc == kErrorFileNotFound ? kErrorNoSuchDevinst : rc;
  // From here on Destroy keeps this node.
  e.registered = true;
  return kErrorSuccess;
}

uint32_t DeviceInfoSet::InstallDevice(size_t index, bool* need_reboot) {
  *need_reboot = false;
  if (index >= elements_.size()) return kErrorInvalidParameter;
  const std::wstring& id = elements_[index].instance_id;
  pnp::DeviceNode node;
  if (const uint32_t rc = pnp::ReadDeviceNode(id, &node); rc != kErrorSuccess)
    return rc == kErrorFileNotFound ? kErrorNoSuchDevinst : rc;
  if (node.state == pnp::NodeState::kPhantom) return kErrorNoSuchDevinst;
  pnp::DriverPackage package;
  bool found = false;
  // The first hardware id, in the node's order, that has a package decides the driver.
  for (const auto& hardware_id : node.hardware_ids) {
    if (pnp::FindDriverPackage(hardware_id, &package) == kErrorSuccess) {
      found = true;
      break;
    }
  }
  if (!found) return kErrorNoDriverSelected;
  // False is always passed here, so the host is asked to start the device even if it already runs.
  if (const uint32_t rc = InstallOnNode(id, package, false); rc != kErrorSuccess) return rc;
  *need_reboot = RestartRequiredByEnvironment();
  return kErrorSuccess;
}

uint32_t DeviceInfoSet::CheckDeviceId(size_t index) const {
  if (index >= elements_.size()) return kErrorInvalidParameter;
  pnp::DeviceNode node;
  const uint32_t rc = pnp::ReadDeviceNode(elements_[index].instance_id, &node);
  // Only existence is checked, and a missing node becomes no such device instance.
  return rc == kErrorFileNotFound ? kErrorNoSuchDevinst : rc;
}

uint32_t DeviceInfoSet::RemoveDevice(size_t index, bool* need_restart) {
  *need_restart = false;
  if (index >= elements_.size()) return kErrorInvalidParameter;
  const std::wstring& id = elements_[index].instance_id;
  // A node that is gone (removed meanwhile) is not there to remove, as the
  // system answers.
  if (const uint32_t rc = CheckDeviceId(index); rc != kErrorSuccess) return rc;
  // The device must run for its handle holders to be asked.
  pnp::EnsureDriverHost();
  std::string answer;
  // The host gets up to 120000 ms, two minutes, to ask the device's handle holders.
  const uint32_t rc = pnp::HostCommand("remove " + ToUtf8(id), &answer, 120000);
  if (rc == kErrorSuccess && answer == "vetoed") {
    // The device stays until the restart, which completes the removal.
    if (const uint32_t mark = pnp::SetNodeValueDword(id, L"RemoveAtRestart", 1); mark != kErrorSuccess) return mark;
    *need_restart = true;
    return kErrorSuccess;
  }
  // A host that does not know the device or is not running still lets the node be deleted.
  if (rc != kErrorSuccess && rc != kErrorNoSuchDevinst && rc != kErrorServiceNotActive) return rc;
  if (const uint32_t deleted = pnp::DeleteDeviceNode(id); deleted != kErrorSuccess) return deleted;
  *need_restart = RestartRequiredByEnvironment();
  return kErrorSuccess;
}

uint32_t DeviceInfoSet::GetChildren(size_t index, std::vector<std::wstring>* children, bool* string_list) const {
  children->clear();
  *string_list = true;
  if (index >= elements_.size()) return kErrorInvalidParameter;
  pnp::DeviceNode node;
  if (const uint32_t rc = pnp::ReadDeviceNode(elements_[index].instance_id, &node); rc != kErrorSuccess)
    return rc == kErrorFileNotFound ? kErrorNoSuchDevinst : rc;
  // A node without children reports "not found" rather than an empty list.
  if (node.children.empty()) return kErrorNotFound;
  *children = node.children;
  return kErrorSuccess;
}

bool PromptReboot() {
  // The prompt is interactive only when both standard input and standard error are terminals.
  return AskForRestart(::isatty(0) != 0 && ::isatty(2) != 0,
                       "This system never restarts the machine. To restart the virtual audio driver, run \"arvix-vad "
                       "stop\"; the next device call starts it again.\n");
}

}  // namespace platform::setup
