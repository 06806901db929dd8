/*
 * Implements registry keys over a per-hive Store. Each open Key owns a Handle that holds the
 * shared Store, the key's reference, its normalised access rights and a serial number. Every
 * operation first checks through Usable that the handle is open, belongs to this process and holds
 * the needed right. Writes also check MayWriteHive before they reach the store. NotifyChange arms
 * a watch tagged with the handle's serial under the handle's mutex. Close marks the handle closed
 * under the same mutex and then releases the watches with that serial.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <cstring>

#include "platform/error_codes.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"
#include "registry_store.h"
#include "registry_watcher.h"

namespace platform::registry {
namespace detail {

// An open key. Close() does not free it but marks it closed, so that a thread
// inside NotifyChange never meets freed memory; the Key frees it when it is
// destroyed or assigned. `mu` orders arming a change registration against
// closing: either the registration is armed first and Close() then fires it,
// or Close() comes first and the arming sees `closed`.
struct Handle {
  // Shared by every handle opened on the same hive, including subkeys opened through a parent.
  std::shared_ptr<Store> store;
  KeyRef ref;
  // Rights after NormaliseAccess, so no generic bits remain.
  uint32_t access = 0;
  // Tags the watches armed through this handle, so that Close can release exactly those.
  uint64_t serial = 0;
  std::mutex mu;
  std::atomic<bool> closed{false};
};

}  // namespace detail

namespace {
using detail::Handle;
using detail::KeyRef;
using detail::Store;

constexpr uint32_t kWriteDac = 0x00040000;
constexpr uint32_t kWriteOwner = 0x00080000;
constexpr uint32_t kMaximumAllowed = 0x02000000;
constexpr uint32_t kGenericAll = 0x10000000;
constexpr uint32_t kGenericExecute = 0x20000000;
constexpr uint32_t kGenericWrite = 0x40000000;
constexpr uint32_t kGenericRead = 0x80000000;
constexpr uint32_t kWriteRights = kKeySetValue | kKeyCreateSubKey | kKeyCreateLink | kDelete | kWriteDac | kWriteOwner;
constexpr uint32_t kNotifyFilterBits =
    kNotifyChangeName | kNotifyChangeAttributes | kNotifyChangeLastSet | kNotifyChangeSecurity;
// Longest value name accepted: 16384 characters give kErrorInvalidParameter, 16383 pass.
constexpr size_t kMaxValueName = 16383;

// Starts at 1, so the default serial 0 is never handed out to an opened key.
std::atomic<uint64_t> g_next_serial{1};

// Writing HKEY_LOCAL_MACHINE needs administrator rights, as its security
// descriptor demands on Windows; the user's hive is the user's own.
bool MayWriteHive(Hive hive) { return hive == Hive::kCurrentUser || IsElevated(); }

// Generic rights become the key rights they stand for.
uint32_t NormaliseAccess(uint32_t access, Hive hive) {
  if (access & kGenericRead) access |= kKeyRead;
  if (access & kGenericExecute) access |= kKeyRead;
  if (access & kGenericWrite) access |= kKeyWrite;
  if (access & kGenericAll) access |= kKeyAllAccess;
  // kMaximumAllowed grants full access where the hive may be written, and only read access
  // elsewhere.
  if (access & kMaximumAllowed) access |= MayWriteHive(hive) ? kKeyAllAccess : kKeyRead;
  // For example, kGenericRead | kKeySetValue becomes kKeyRead | kKeySetValue with the generic bit
  // cleared.
  return access & ~(kGenericRead | kGenericExecute | kGenericWrite | kGenericAll | kMaximumAllowed);
}

// The handle's state when usable in this process, else the error to return.
uint32_t Usable(const std::unique_ptr<Handle>& handle, uint32_t right) {
  // A handle inherited through fork() belongs to a store owned by another pid, so it counts as
  // invalid here.
  if (!handle || handle->closed.load(std::memory_order_acquire) || handle->store->owner_pid() != ::getpid()) {
    return kErrorInvalidHandle;
  }
  // A right of 0 asks only for an open handle; otherwise every requested bit must have been
  // granted.
  if (right != 0 && (handle->access & right) != right) return kErrorAccessDenied;
  return kErrorSuccess;
}

uint32_t CheckValueName(std::wstring_view name) {
  return name.size() > kMaxValueName ? kErrorInvalidParameter : kErrorSuccess;
}

}  // namespace

Key::Key() noexcept = default;
Key::Key(std::unique_ptr<detail::Handle> handle) noexcept : handle_(std::move(handle)) {}
Key::~Key() { Close(); }
Key::Key(Key&& other) noexcept = default;

Key& Key::operator=(Key&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::move(other.handle_);
  }
  return *this;
}

void Key::Close() noexcept {
  if (!handle_) return;
  // Such a handle is dropped without being marked closed, so the parent's watches on the same
  // serial are left alone.
  if (handle_->store->owner_pid() != ::getpid()) {
    // Inherited through fork(): the registrations belong to the parent.
    handle_.reset();
    return;
  }
  {
    std::lock_guard lock(handle_->mu);
    // exchange returns true when the handle was already closed, so a second Close releases nothing
    // twice.
    if (handle_->closed.exchange(true, std::memory_order_acq_rel)) return;
  }
  // Fires what was armed before the mark, which ends a synchronous wait.
  detail::ReleaseWatches(handle_->serial);
}

bool Key::IsOpen() const noexcept { return handle_ && !handle_->closed.load(std::memory_order_acquire); }

uint32_t Key::Access() const noexcept {
  // A closed key reports no rights at all.
  return handle_ && !handle_->closed.load(std::memory_order_acquire) ? handle_->access : 0;
}
// Without a handle this falls back to the machine hive.
Hive Key::GetHive() const noexcept { return handle_ ? handle_->store->hive() : Hive::kLocalMachine; }

uint32_t Key::OpenOrCreate(Hive hive, const detail::Handle* parent, std::wstring_view path, uint32_t access,
                           bool create, Key& out, bool* created) {
  // Emptied first, so every failure leaves `out` without a key.
  out.Close();
  std::vector<std::wstring> components;
  if (const uint32_t rc = detail::SplitKeyPath(path, &components)) return rc;
  access = NormaliseAccess(access, hive);
  // Write rights are refused when the handle is opened, so a non-administrator cannot even hold a
  // writable key to the machine hive.
  if ((access & kWriteRights) != 0 && !MayWriteHive(hive)) return kErrorAccessDenied;

  std::shared_ptr<Store> store;
  int64_t from;
  if (parent != nullptr) {
    store = parent->store;
    // Paths are resolved from the parent key, not from the hive's root.
    from = parent->ref.id;
  } else {
    const uint32_t rc = Store::Get(hive, &store);
    // A hive that does not exist yet cannot be created by a reader.
    if (rc == kErrorFileNotFound && create) return kErrorAccessDenied;
    if (rc != 0) return rc;
    from = store->Root().id;
  }

  KeyRef ref;
  uint32_t rc;
  if (create) {
    // Creating below a parent also needs kKeyCreateSubKey on that parent's handle; a root-relative
    // create has no such parent check.
    const bool parent_may_create = parent == nullptr || (parent->access & kKeyCreateSubKey) != 0;
    auto may_create = [&]() -> uint32_t {
      return MayWriteHive(hive) && parent_may_create ? kErrorSuccess : kErrorAccessDenied;
    };
    // The permission check travels to the store as a callable instead of being evaluated here.
    rc = store->Create(from, components, may_create, &ref, created);
  } else {
    rc = store->Lookup(from, components, &ref);
  }
  if (rc != 0) return rc;
  auto handle = std::make_unique<Handle>();
  handle->store = std::move(store);
  handle->ref = std::move(ref);
  handle->access = access;
  // fetch_add makes each serial unique within the process, even across threads.
  handle->serial = g_next_serial.fetch_add(1);
  out = Key(std::move(handle));
  return kErrorSuccess;
}

uint32_t Key::Open(Hive hive, std::wstring_view path, uint32_t access, Key& out) {
  return OpenOrCreate(hive, nullptr, path, access, false, out, nullptr);
}

uint32_t Key::Open(const Key& parent, std::wstring_view path, uint32_t access, Key& out) {
  // Any open parent in this process will do: no right is demanded of it here.
  if (const uint32_t rc = Usable(parent.handle_, 0)) {
    out.Close();
    return rc;
  }
  return OpenOrCreate(parent.GetHive(), parent.handle_.get(), path, access, false, out, nullptr);
}

uint32_t Key::Create(Hive hive, std::wstring_view path, uint32_t access, Key& out, bool* created) {
  return OpenOrCreate(hive, nullptr, path, access, true, out, created);
}

uint32_t Key::Create(const Key& parent, std::wstring_view path, uint32_t access, Key& out, bool* created) {
  if (const uint32_t rc = Usable(parent.handle_, 0)) {
    out.Close();
    return rc;
  }
  return OpenOrCreate(parent.GetHive(), parent.handle_.get(), path, access, true, out, created);
}

uint32_t Key::QueryValue(std::wstring_view name, uint32_t* type, std::vector<uint8_t>* data) const {
  if (const uint32_t rc = Usable(handle_, kKeyQueryValue)) return rc;
  if (const uint32_t rc = CheckValueName(name)) return rc;
  return handle_->store->ReadValue(handle_->ref.id, name, type, data);
}

uint32_t Key::SetValue(std::wstring_view name, uint32_t type, std::span<const uint8_t> data) {
  if (const uint32_t rc = Usable(handle_, kKeySetValue)) return rc;
  if (!MayWriteHive(handle_->store->hive())) return kErrorAccessDenied;
  if (const uint32_t rc = CheckValueName(name)) return rc;
  // Fixed-size types must match their size exactly. For example, a DWORD given 8 bytes is refused,
  // while other types accept any length.
  if ((type == kRegDword && data.size() != 4) || (type == kRegQword && data.size() != 8)) {
    return kErrorInvalidParameter;
  }
  return handle_->store->WriteValue(handle_->ref.id, name, type, data);
}

uint32_t Key::DeleteValue(std::wstring_view name) {
  if (const uint32_t rc = Usable(handle_, kKeySetValue)) return rc;
  if (!MayWriteHive(handle_->store->hive())) return kErrorAccessDenied;
  if (const uint32_t rc = CheckValueName(name)) return rc;
  return handle_->store->RemoveValue(handle_->ref.id, name);
}

uint32_t Key::EnumKey(uint32_t index, std::wstring* name, uint32_t capacity) const {
  if (const uint32_t rc = Usable(handle_, kKeyEnumerateSubKeys)) return rc;
  std::wstring found;
  if (const uint32_t rc = handle_->store->SubkeyAt(handle_->ref.id, index, &found)) return rc;
  // The capacity counts UTF-16 units plus a terminating null. "abc" needs 4, so a capacity of 3
  // gives kErrorMoreData. A null `name` just performs the size check.
  if (ToUtf16(found).size() + 1 > capacity) return kErrorMoreData;
  if (name != nullptr) *name = std::move(found);
  return kErrorSuccess;
}

uint32_t Key::EnumValue(uint32_t index, std::wstring* name, uint32_t* type, std::vector<uint8_t>* data) const {
  if (const uint32_t rc = Usable(handle_, kKeyQueryValue)) return rc;
  return handle_->store->ValueAt(handle_->ref.id, index, name, type, data);
}

uint32_t Key::QueryInfo(KeyInfo* info) const {
  if (const uint32_t rc = Usable(handle_, kKeyQueryValue)) return rc;
  if (info == nullptr) return kErrorInvalidParameter;
  return handle_->store->Info(handle_->ref.id, info);
}

uint32_t Key::DeleteSubKey(std::wstring_view subkey) {
  // An empty subkey targets this key itself and needs kDelete; a named subkey needs no particular
  // right on this handle.
  if (const uint32_t rc = Usable(handle_, subkey.empty() ? kDelete : 0)) return rc;
  if (!MayWriteHive(handle_->store->hive())) return kErrorAccessDenied;
  std::vector<std::wstring> components;
  if (const uint32_t rc = detail::SplitKeyPath(subkey, &components)) return rc;
  return handle_->store->DeleteKey(handle_->ref.id, components, false);
}

uint32_t Key::DeleteTree(std::wstring_view subkey) {
  if (const uint32_t rc = Usable(handle_, 0)) return rc;
  if (!MayWriteHive(handle_->store->hive())) return kErrorAccessDenied;
  std::vector<std::wstring> components;
  if (const uint32_t rc = detail::SplitKeyPath(subkey, &components)) return rc;
  // With an empty path the work goes to DeleteBelow on this key instead of DeleteKey.
  if (components.empty()) return handle_->store->DeleteBelow(handle_->ref.id);
  return handle_->store->DeleteKey(handle_->ref.id, components, true);
}

uint32_t Key::NotifyChange(bool watch_subtree, uint32_t filter, const Event* event) {
  if (const uint32_t rc = Usable(handle_, kKeyNotify)) return rc;
  // The filter needs at least one change bit and nothing beyond the change bits and
  // kNotifyThreadAgnostic.
  if ((filter & ~(kNotifyFilterBits | kNotifyThreadAgnostic)) != 0 || (filter & kNotifyFilterBits) == 0) {
    return kErrorInvalidParameter;
  }
  if (event != nullptr && !event->Valid()) return kErrorInvalidHandle;

  Event own;  // the synchronous form waits on its own event
  const Event& target = event != nullptr ? *event : own;
  // A local event that could not be created is reported as kErrorNotEnoughMemory.
  if (!target.Valid()) return kErrorNotEnoughMemory;
  {
    // Close() from another thread marks the handle under this lock and
    // fires the registrations armed before: see Handle.
    Handle& handle = *handle_;
    std::lock_guard lock(handle.mu);
    // Checking under the same mutex that Close takes makes arming and closing strictly ordered.
    if (handle.closed.load(std::memory_order_relaxed)) return kErrorInvalidHandle;
    detail::WatchRequest request;
    request.store = handle.store;
    request.key = handle.ref.id;
    request.lineage = handle.ref.lineage;
    request.subtree = watch_subtree;
    // kNotifyThreadAgnostic is dropped here; only the change bits reach the watch.
    request.filter = filter & kNotifyFilterBits;
    request.owner = handle.serial;
    // The journal position recorded now is where the watch starts looking for changes.
    if (const uint32_t rc = request.store->JournalMark(request.key, &request.since)) return rc;
    // The watch keeps its own close-on-exec copy of the event's descriptor, independent of the
    // caller's Event object.
    request.event_fd = ::fcntl(target.NativeHandle(), F_DUPFD_CLOEXEC, 0);
    if (request.event_fd < 0) return kErrorNotEnoughMemory;
    if (const uint32_t rc = detail::ArmWatch(std::move(request))) return rc;
  }
  if (event != nullptr) return kErrorSuccess;
  // Nothing of *this is touched from here on: another thread may Close()
  // the key to end the wait.
  own.Wait();
  return kErrorSuccess;
}

std::filesystem::path HivePath(Hive hive) {
  if (hive == Hive::kLocalMachine) return SystemRoot() / "registry" / "machine.db";
  const auto roaming = RoamingAppDataFolder();
  // Without a roaming folder the user hive has an empty path.
  if (!roaming) return {};
  return *roaming / "arvix" / "registry" / "user.db";
}

}  // namespace platform::registry
