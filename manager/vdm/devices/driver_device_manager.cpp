/*
 * Keeps a list of devices that mirrors the subkeys of the product's instances key, and changes
 * those devices through the service program and the registry. A registry watch, built from
 * WatchHooks, opens that key and calls UpdateFromregistry. UpdateFromregistry adds entries for new
 * subkeys, reloads changed ones and drops vanished ones while holding the writer lock, then calls
 * updatecb. AddDevice and RemoveDevice run the service program and leave the list to the watch,
 * while UpdateDevice writes the entry's key itself. LockRegistry and RemoveAllDevices stop the
 * watch and restart it.
 */
#include "vdm/devices/driver_device_manager.h"

#include <algorithm>
#include <mutex>

#include "common/registry_layout.h"
#include "platform/text.h"
#include "tools/winregistry/registry_io.h"
#include "tools/winregistry/type_error.h"
#include "tools/plog/plog.h"

namespace devices {
namespace reg = platform::registry;

namespace {

// Strips leading and trailing ASCII whitespace, for example "  abc\r\n" gives first 2 and last 4,
// so substr(2, 3) is "abc". A string of only whitespace, or an empty one, gives "".
std::string Trim(const std::string& text) {
  const char* space = " \t\r\n\v\f";
  const size_t first = text.find_first_not_of(space);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

errors::Error AlreadyExist(const std::string& name) { return errors::New("Device \"" + name + "\" already exist"); }
errors::Error NotFound(const std::string& what) { return errors::New("Device \"" + what + "\" not found"); }
errors::Error FailedToAdd(const std::string& name) { return errors::New("Faile to add Device \"" + name + "\""); }

}  // namespace

std::unique_ptr<DeviceManager> NewDriverDeviceManager(const std::string& product, updateDevicesCB updatecb,
                                                      StoreOptions options) {
  plog::Level(9, "+ NewDriverDeviceManager for %s", product);
  auto store = std::make_unique<driverDeviceManager>(product, std::move(updatecb), std::move(options));
  // Starts the watch with notify false, whereas UnlockRegistry and RemoveAllDevices restart it
  // with true.
  store->StartWatchRegistry(false);
  return store;
}

// Members are built in declaration order and wg is declared last, so product and the other fields
// its hooks read already exist when it is built. An empty options.service_exe falls back to
// ServiceExe().
driverDeviceManager::driverDeviceManager(std::string product_key, updateDevicesCB cb, StoreOptions options)
    : product(std::move(product_key)),
      updatecb(std::move(cb)),
      service_exe(options.service_exe.empty() ? ServiceExe() : options.service_exe),
      wg(WatchHooks()) {}

regwatch::Hooks driverDeviceManager::WatchHooks() {
  regwatch::Hooks hooks;
  // Opens the instances key read-only under the local machine hive. It logs the system error text
  // on failure and reports success as a bool.
  hooks.open = [this](reg::Key& key) {
    const uint32_t code =
        reg::Key::Open(reg::Hive::kLocalMachine, platform::FromUtf8(InstancesPath()), reg::kKeyRead, key);
    if (code != 0) plog::Level(2, "Failed to open %s (%s)", InstancesPath(), winregistry::SystemError(code).Text());
    return code == 0;
  };
  // The watch's notify flag is passed straight on, so it decides whether updatecb runs after the
  // reload.
  hooks.reload = [this](const reg::Key& key, bool notify) { UpdateFromregistry(key, notify); };
  hooks.on_started = [this] { plog::Level(5, "== WatchRegistry %s", InstancesPath()); };
  return hooks;
}

driverDeviceManager::~driverDeviceManager() { StopWatchRegistry(); }

std::string driverDeviceManager::InstancesPath() const {
  return platform::ToUtf8(arvix::layout::ManagerInstancesPath(platform::FromUtf8(product)));
}

void driverDeviceManager::StartWatchRegistry(bool notify) { wg.Start(notify); }
void driverDeviceManager::StopWatchRegistry() { wg.Stop(); }

void driverDeviceManager::UpdateFromregistry(const reg::Key& key, bool notify) {
  std::vector<std::string> names;
  // If the subkeys cannot be listed, the list stays as it was and no callback is made.
  if (winregistry::io::ListSubkeys(key, &names) != 0) return;
  {
    std::unique_lock lock(mx);
    for (const std::string& name : names) {
      auto found = std::find_if(devices.begin(), devices.end(),
                                [&](const deviceDriver& d) { return d.device.UUID == name; });
      // A known key is only reread when LoadIfChanged finds it changed, and the entry keeps its
      // place in the list.
      if (found != devices.end()) {
        found->LoadIfChanged();
        continue;
      }
      deviceDriver& entry = devices.emplace_back();
      entry.device.UUID = name;
      entry.product = product;
      // The entry joins the list even when its key cannot be read; it then
      // shows the device key and the defaults.
      if (!entry.Open()) entry.LoadIfChanged();
    }
    // Walks backwards so that the decrement after erase moves from the element after the removed
    // one to the element before it, so no entry is skipped. Entries whose key is no longer listed
    // are closed before they are erased.
    for (auto it = devices.end(); it != devices.begin();) {
      --it;
      if (std::find(names.begin(), names.end(), it->device.UUID) == names.end()) {
        it->Close();
        it = devices.erase(it);
      }
    }
  }
  // Called after the lock is released, so the callback can call the read methods without blocking
  // on mx.
  if (notify && updatecb) updatecb();
}

std::vector<Device> driverDeviceManager::GetAllDevices() {
  std::shared_lock lock(mx);
  std::vector<Device> all;
  for (const deviceDriver& d : devices) all.push_back(d.device);
  return all;
}

// A conversion error ends the loop, so the result holds only the devices before the failing one
// and no error is reported.
std::vector<WebDevice> driverDeviceManager::GetAllWebDevices() {
  std::shared_lock lock(mx);
  std::vector<WebDevice> all;
  for (const deviceDriver& d : devices) {
    auto [web, err] = ToWebDevice(d.device);
    if (err) break;
    all.push_back(std::move(web));
  }
  return all;
}

int driverDeviceManager::GetDevicesCount() {
  plog::Level(9, "driver device manager: GetDevicesCount");
  std::shared_lock lock(mx);
  return static_cast<int>(devices.size());
}

// The index follows list order, which is the order in which keys were first seen, and std::next
// walks the list one step at a time. With three devices, index 3 or -1 gives an empty Device and
// an error.
std::pair<Device, errors::Error> driverDeviceManager::GetDeviceAt(int index) {
  plog::Level(9, "driver device manager: GetDeviceAt %d", index);
  std::shared_lock lock(mx);
  if (index < 0 || index >= static_cast<int>(devices.size())) {
    return {Device{}, errors::New("Device at " + std::to_string(index) + " not found")};
  }
  return {std::next(devices.begin(), index)->device, {}};
}

std::pair<Device, errors::Error> driverDeviceManager::GetDevice(const std::string& device_key) {
  plog::Level(9, "driver device manager: GetDevice %s", device_key);
  std::shared_lock lock(mx);
  for (const deviceDriver& d : devices) {
    if (d.device.UUID == device_key) return {d.device, {}};
  }
  return {Device{}, NotFound(device_key)};
}

ServiceRun driverDeviceManager::RunService(const std::vector<std::string>& args) const {
  return RunServiceProgram(service_exe, args);
}

// The name check works on a snapshot taken under the reader lock, and the service program then
// runs without any lock. The new entry is saved to its key and closed, not put into the list, and
// the device appears there when the watch reloads.
std::pair<Device, errors::Error> driverDeviceManager::AddDevice(const Device& device) {
  plog::Level(9, "driver device manager: AddDevice %s", Describe(device));
  for (const Device& existing : GetAllDevices()) {
    if (existing.Name == device.Name) return {Device{}, AlreadyExist(device.Name)};
  }
  // The service program is expected to print the new device's key name on standard output. A start
  // failure, a timeout or a nonzero exit code counts as failure.
  const ServiceRun run = RunService({"-a"});
  if (!run.started || run.exit_code != 0) return {Device{}, FailedToAdd(device.Name)};

  deviceDriver entry;
  entry.device = device;
  entry.device.UUID = Trim(run.output);
  entry.product = product;
  // A device key names one subkey: an empty answer or one with a path
  // separator would make the store write into another key.
  if (entry.device.UUID.empty() || entry.device.UUID.find('\\') != std::string::npos) {
    plog::Level(2, "Failed to open %s (%s)", entry.KeyPath(), "the service program printed no device key name");
    return {Device{}, FailedToAdd(device.Name)};
  }
  if (entry.Open()) return {Device{}, FailedToAdd(device.Name)};
  if (errors::Error err = entry.Save()) return {Device{}, err};
  entry.Close();
  return {entry.device, {}};
}

// Holds the writer lock through the save. A name conflict is checked only when the name changes
// and ignores the device itself, so saving with the same name always passes the check.
std::pair<Device, errors::Error> driverDeviceManager::UpdateDevice(const Device& device) {
  plog::Level(9, "driver device manager: UpdateDevice %s", Describe(device));
  std::unique_lock lock(mx);
  auto entry = std::find_if(devices.begin(), devices.end(),
                            [&](const deviceDriver& d) { return d.device.UUID == device.UUID; });
  if (entry == devices.end()) return {Device{}, NotFound(device.Name)};
  if (entry->device.Name != device.Name) {
    for (const deviceDriver& other : devices) {
      if (other.device.UUID != device.UUID && other.device.Name == device.Name) {
        return {Device{}, AlreadyExist(device.Name)};
      }
    }
  }
  entry->device = device;
  // The values in memory are no longer what the key held when last read:
  // the next reload reads the key again even if this save wrote nothing.
  entry->last_write = 0;
  if (errors::Error err = entry->Save()) return {Device{}, err};
  return {entry->device, {}};
}

errors::Error driverDeviceManager::RemoveDevice(const std::string& device_key) {
  plog::Level(9, "driver device manager: RemoveDevice %s", device_key);
  if (auto [found, err] = GetDevice(device_key); err) return NotFound(device_key);
  // The outcome does not matter: the entry leaves the list when the watch
  // sees the key deleted.
  RunService({"-r", device_key});
  return {};
}

// The removals run with the watch stopped, so no reload interleaves with them. The restart passes
// notify true, which the reload hook hands to UpdateFromregistry.
errors::Error driverDeviceManager::RemoveAllDevices() {
  StopWatchRegistry();
  for (const Device& device : GetAllDevices()) RunService({"-r", device.UUID});
  StartWatchRegistry(true);
  return {};
}

void driverDeviceManager::LockRegistry() { StopWatchRegistry(); }
void driverDeviceManager::UnlockRegistry() { StartWatchRegistry(true); }

void driverDeviceManager::SetWebView(webview::WebView* view) { webview = view; }

// A failed add still converts the empty Device it returns, and the add error takes precedence over
// the conversion error.
std::pair<WebDevice, errors::Error> driverDeviceManager::AddWebDevice(const WebDevice& web) {
  auto [device, err] = FromWebDevice(web);
  if (err) return {web, err};
  auto [added, add_err] = AddDevice(device);
  auto [back, conv_err] = ToWebDevice(added);
  return {back, add_err ? add_err : conv_err};
}

// Starts from the stored device, so only Name, Groups, HttpPort and possibly the password come
// from the web form and every other field keeps its stored value. On any error the input is
// returned unchanged.
std::pair<WebDevice, errors::Error> driverDeviceManager::UpdateWebDevice(const WebDevice& web) {
  auto [stored, err] = GetDevice(web.UUID);
  if (err) return {web, err};
  Device device = stored;
  device.Name = web.Name;
  device.Groups = web.Groups;
  device.HttpPort = web.HttpPort;
  // The hidden marker means "keep the stored secret"; anything else arrives
  // encrypted already, or empty to clear it.
  if (!web.AdminPassword.IsHidden()) device.AdminPassword.text = web.AdminPassword.text;
  auto [updated, update_err] = UpdateDevice(device);
  if (update_err) return {web, update_err};
  auto [back, conv_err] = ToWebDevice(updated);
  return {back, conv_err};
}

}  // namespace devices
