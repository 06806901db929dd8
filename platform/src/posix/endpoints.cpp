/*
 * Reads audio endpoint records from the registry under pnp::kEndpointsKey, in Render and Capture
 * subkeys, and gives each one an id made of a flow prefix plus its subkey name.
 * EnumerateActiveEndpoints filters those records by state and flow. PropertyStore remembers an
 * endpoint's Properties key path and reopens that key on every get or set.
 * NotificationRegistration runs a thread that waits for registry changes anywhere in the tree,
 * rereads every record and compares it with the previous snapshot to report additions, state
 * changes, name changes and removals to the client.
 */
#include "platform/endpoints.h"

#include <map>
#include <thread>
#include <utility>

#include "platform/error_codes.h"
#include "platform/event.h"
#include "platform/pnp_store.h"
#include "platform/registry.h"

namespace platform::endpoints {
using registry::Hive;
using registry::Key;

namespace {

// An endpoint id is one of these prefixes followed by the subkey name, and the prefix alone tells
// its flow.
constexpr std::wstring_view kRenderPrefix = L"{0.0.0.00000000}.";
constexpr std::wstring_view kCapturePrefix = L"{0.0.1.00000000}.";
// Only records whose DeviceState equals this value count as active.
constexpr uint32_t kDeviceStateActive = 1;

// The defaults remain whenever a value is missing, so a record without DeviceState reads as
// inactive.
struct EndpointRecord {
  uint32_t state = 0;
  std::wstring friendly_name;
};

// Every endpoint record with its state and name, by endpoint id.
std::map<std::wstring, EndpointRecord> ReadRecords() {
  std::map<std::wstring, EndpointRecord> records;
  // A missing Render or Capture key is skipped, so an absent tree yields an empty map instead of
  // an error.
  for (const auto& [direction, prefix] : {std::pair{L"Render", kRenderPrefix}, {L"Capture", kCapturePrefix}}) {
    Key flow;
    if (Key::Open(Hive::kLocalMachine, std::wstring(pnp::kEndpointsKey) + L"\\" + direction, registry::kKeyRead,
                  flow) != kErrorSuccess)
      continue;
    std::wstring guid;
    for (uint32_t i = 0; flow.EnumKey(i, &guid) == kErrorSuccess; ++i) {
      Key endpoint;
      if (Key::Open(flow, guid, registry::kKeyRead, endpoint) != kErrorSuccess) continue;
      EndpointRecord record;
      // The result is ignored on purpose: if the value is absent, state stays 0.
      endpoint.GetDword(L"DeviceState", &record.state);
      Key properties;
      if (Key::Open(endpoint, L"Properties", registry::kKeyRead, properties) == kErrorSuccess)
        properties.GetString(PropertyValueName(kFriendlyName), &record.friendly_name);
      // The two prefixes differ, so a render subkey and a capture subkey with the same name do not
      // collide.
      records.emplace(std::wstring(prefix) + guid, std::move(record));
    }
  }
  return records;
}

}  // namespace

// out is cleared first, so it holds only this call's matches. Any id without the render prefix
// counts as capture; for example, an id starting "{0.0.1" fails the render comparison and is
// reported as kCapture.
uint32_t EnumerateActiveEndpoints(Flow flow, std::vector<Endpoint>* out) {
  out->clear();
  for (const auto& [id, record] : ReadRecords()) {
    if (record.state != kDeviceStateActive) continue;
    const Flow f = id.compare(0, kRenderPrefix.size(), kRenderPrefix) == 0 ? Flow::kRender : Flow::kCapture;
    if (flow == Flow::kAll || flow == f) out->push_back(Endpoint{id, f});
  }
  // The map orders capture ids ("{0.0.1...") after render ids ("{0.0.0...").
  return kErrorSuccess;
}

// out is reset first, so after a failed Open the store's calls return kErrorInvalidHandle. An
// empty path means the id has no recognised form. The key is opened only to check that it exists
// and that the access is allowed; only the path is kept.
uint32_t PropertyStore::Open(std::wstring_view endpoint_id, bool writable, PropertyStore* out) {
  *out = PropertyStore();
  const std::wstring path = pnp::EndpointPropertiesKey(endpoint_id);
  if (path.empty()) return kErrorNotFound;
  Key key;
  const uint32_t rc = Key::Open(Hive::kLocalMachine, path, writable ? registry::kKeyRead | registry::kKeyWrite
                                                                      : registry::kKeyRead,
                                key);
  if (rc == kErrorFileNotFound) return kErrorNotFound;
  if (rc != kErrorSuccess) return rc;
  out->location_ = path;
  out->writable_ = writable;
  return kErrorSuccess;
}

// The key is reopened on every call. A missing key and a missing value both come back as
// kErrorNotFound.
uint32_t PropertyStore::GetString(const PropertyKey& property, std::wstring* value) const {
  value->clear();
  if (location_.empty()) return kErrorInvalidHandle;
  Key key;
  if (const uint32_t rc = Key::Open(Hive::kLocalMachine, location_, registry::kKeyRead, key); rc != kErrorSuccess)
    return rc == kErrorFileNotFound ? kErrorNotFound : rc;
  const uint32_t rc = key.GetString(PropertyValueName(property), value);
  return rc == kErrorFileNotFound ? kErrorNotFound : rc;
}

uint32_t PropertyStore::SetString(const PropertyKey& property, std::wstring_view value) {
  if (location_.empty()) return kErrorInvalidHandle;
  // A read-only store refuses before touching the registry.
  if (!writable_) return kErrorAccessDenied;
  Key key;
  if (const uint32_t rc = Key::Open(Hive::kLocalMachine, location_, registry::kKeyWrite, key); rc != kErrorSuccess)
    return rc == kErrorFileNotFound ? kErrorNotFound : rc;
  return key.SetString(PropertyValueName(property), value);
}

// The destructor sets stop_ and joins the thread, so no client callback runs once the registration
// is gone.
class NotificationRegistration::Impl {
 public:
  explicit Impl(NotificationClient* client) : client_(client) {}

  ~Impl() {
    stop_.Set();
    if (thread_.joinable()) thread_.join();
  }

  // Fails with kErrorNotEnoughMemory if either event could not be made.
  uint32_t Start() {
    if (!stop_.Valid() || !changed_.Valid()) return kErrorNotEnoughMemory;
    // The endpoint records' key is created when missing so that the first
    // device's endpoints are seen arriving.
    uint32_t rc = Key::Create(Hive::kLocalMachine, pnp::kEndpointsKey, registry::kKeyRead, key_);
    // If Create fails, for instance for lack of the right to create, the existing key is opened
    // instead.
    if (rc != kErrorSuccess) rc = Key::Open(Hive::kLocalMachine, pnp::kEndpointsKey, registry::kKeyRead, key_);
    if (rc != kErrorSuccess) return rc;
    // Arming before the snapshot means a change made while reading still signals changed_. The
    // next diff then reports it, or finds nothing new if the snapshot already held it.
    if (const uint32_t armed = Arm(); armed != kErrorSuccess) return armed;
    known_ = ReadRecords();
    // The thread starts last because Run reads known_ and key_ from its first wait.
    thread_ = std::thread([this] { Run(); });
    return kErrorSuccess;
  }

 private:
  uint32_t Arm() {
    // Watches the whole subtree for added or removed keys and for values written. A registration
    // fires once, so Run must arm it again after every signal.
    return key_.NotifyChange(true, registry::kNotifyChangeName | registry::kNotifyChangeLastSet, &changed_);
  }

  void Run() {
    const Event* events[] = {&stop_, &changed_};
    for (;;) {
      const WaitResult r = WaitForAny(events);
      // Index 0 is stop_. A failed wait also ends the thread.
      if (r.status != WaitStatus::kSignalled || r.index == 0) return;
      // Resetting and re-arming before rereading lets changes made during the read trigger the
      // next round.
      changed_.Reset();
      if (Arm() != kErrorSuccess) return;
      auto now = ReadRecords();
      for (const auto& [id, record] : now) {
        const auto before = known_.find(id);
        if (before == known_.end()) {
          client_->OnDeviceAdded(id);
          continue;
        }
        // A state change passes the new state, and a changed friendly name is reported as a change
        // to kFriendlyName.
        if (before->second.state != record.state) client_->OnDeviceStateChanged(id, record.state);
        if (before->second.friendly_name != record.friendly_name) client_->OnPropertyValueChanged(id, kFriendlyName);
      }
      // Ids in the old snapshot but not the new one are reported as removed.
      for (const auto& [id, record] : known_) {
        if (now.count(id) == 0) client_->OnDeviceRemoved(id);
      }
      // The new snapshot becomes the base for the next comparison.
      known_ = std::move(now);
    }
  }

  NotificationClient* client_;
  Key key_;
  Event stop_;
  Event changed_;
  std::map<std::wstring, EndpointRecord> known_;
  std::thread thread_;
};

NotificationRegistration::NotificationRegistration(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
NotificationRegistration::~NotificationRegistration() = default;

// out is reset first, so it is null after any failure. A null client is rejected before any thread
// starts.
uint32_t NotificationRegistration::Register(NotificationClient* client, std::unique_ptr<NotificationRegistration>* out) {
  out->reset();
  if (client == nullptr) return kErrorInvalidParameter;
  auto impl = std::make_unique<Impl>(client);
  if (const uint32_t rc = impl->Start(); rc != kErrorSuccess) return rc;
  out->reset(new NotificationRegistration(std::move(impl)));
  return kErrorSuccess;
}

}  // namespace platform::endpoints
