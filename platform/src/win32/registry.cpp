#include "platform/registry.h"

#include <windows.h>

#include <atomic>
#include <mutex>

#include "platform/error_codes.h"

namespace platform::registry {
namespace detail {

// An open key. Close() closes the system's handle but keeps this record, so
// that a thread inside NotifyChange never meets freed memory; the Key frees
// it when it is destroyed or assigned. `mu` orders arming a registration
// against closing: either the registration is armed first and closing the
// system's handle then signals it, or Close() comes first and the arming
// sees `closed`.
struct Handle {
  HKEY key = nullptr;
  Hive hive = Hive::kLocalMachine;
  uint32_t access = 0;
  std::mutex mu;
  std::atomic<bool> closed{false};
  // Signalled by Close(), so that a synchronous wait ends at once; waiters
  // wait on duplicates of it, which outlive this record.
  HANDLE closed_event = nullptr;

  ~Handle() {
    if (closed_event != nullptr) ::CloseHandle(closed_event);
  }
};

}  // namespace detail

namespace {
using detail::Handle;

constexpr uint32_t kNotifyFilterBits =
    kNotifyChangeName | kNotifyChangeAttributes | kNotifyChangeLastSet | kNotifyChangeSecurity;
constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxValueName = 16383;

HKEY RootOf(Hive hive) { return hive == Hive::kLocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

// The same rules for paths on every system: backslash-separated names of 1
// to 255 characters without NUL, no empty component (so no leading,
// trailing or doubled backslash). The system would accept some of these
// (a trailing backslash), and tolerating them here would make a path valid
// on one system only.
uint32_t CheckKeyPath(std::wstring_view path) {
  if (path.empty()) return kErrorSuccess;
  size_t start = 0;
  for (;;) {
    const size_t end = path.find(L'\\', start);
    const std::wstring_view name = path.substr(start, end == std::wstring_view::npos ? std::wstring_view::npos
                                                                                     : end - start);
    if (name.empty() || name.size() > kMaxKeyName || name.find(L'\0') != std::wstring_view::npos) {
      return kErrorInvalidParameter;
    }
    if (end == std::wstring_view::npos) return kErrorSuccess;
    start = end + 1;
  }
}

uint32_t CheckValueName(std::wstring_view name) {
  if (name.size() > kMaxValueName || name.find(L'\0') != std::wstring_view::npos) return kErrorInvalidParameter;
  return kErrorSuccess;
}

uint32_t Usable(const std::unique_ptr<Handle>& handle) {
  if (!handle || handle->closed.load(std::memory_order_acquire)) return kErrorInvalidHandle;
  return kErrorSuccess;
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
  std::lock_guard lock(handle_->mu);
  if (handle_->closed.exchange(true, std::memory_order_acq_rel)) return;
  // Closing the system's handle signals the registrations armed on it.
  ::RegCloseKey(handle_->key);
  handle_->key = nullptr;
  ::SetEvent(handle_->closed_event);
}

bool Key::IsOpen() const noexcept { return handle_ && !handle_->closed.load(std::memory_order_acquire); }

uint32_t Key::Access() const noexcept {
  return handle_ && !handle_->closed.load(std::memory_order_acquire) ? handle_->access : 0;
}

Hive Key::GetHive() const noexcept { return handle_ ? handle_->hive : Hive::kLocalMachine; }

uint32_t Key::OpenOrCreate(Hive hive, const detail::Handle* parent, std::wstring_view path, uint32_t access,
                           bool create, Key& out, bool* created) {
  out.Close();
  if (const uint32_t rc = CheckKeyPath(path)) return rc;
  auto handle = std::make_unique<Handle>();
  handle->hive = hive;
  handle->access = access;
  handle->closed_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (handle->closed_event == nullptr) return kErrorNotEnoughMemory;
  const HKEY from = parent != nullptr ? parent->key : RootOf(hive);
  const std::wstring subkey(path);
  LSTATUS rc;
  if (create) {
    DWORD disposition = 0;
    rc = ::RegCreateKeyExW(from, subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                           &handle->key, &disposition);
    if (rc == ERROR_SUCCESS && created != nullptr) *created = disposition == REG_CREATED_NEW_KEY;
  } else {
    rc = ::RegOpenKeyExW(from, subkey.c_str(), 0, access, &handle->key);
  }
  if (rc != ERROR_SUCCESS) return static_cast<uint32_t>(rc);
  out.handle_ = std::move(handle);
  return kErrorSuccess;
}

uint32_t Key::Open(Hive hive, std::wstring_view path, uint32_t access, Key& out) {
  return OpenOrCreate(hive, nullptr, path, access, false, out, nullptr);
}

uint32_t Key::Open(const Key& parent, std::wstring_view path, uint32_t access, Key& out) {
  if (const uint32_t rc = Usable(parent.handle_)) {
    out.Close();
    return rc;
  }
  return OpenOrCreate(parent.GetHive(), parent.handle_.get(), path, access, false, out, nullptr);
}

uint32_t Key::Create(Hive hive, std::wstring_view path, uint32_t access, Key& out, bool* created) {
  return OpenOrCreate(hive, nullptr, path, access, true, out, created);
}

uint32_t Key::Create(const Key& parent, std::wstring_view path, uint32_t access, Key& out, bool* created) {
  if (const uint32_t rc = Usable(parent.handle_)) {
    out.Close();
    return rc;
  }
  return OpenOrCreate(parent.GetHive(), parent.handle_.get(), path, access, true, out, created);
}

uint32_t Key::QueryValue(std::wstring_view name, uint32_t* type, std::vector<uint8_t>* data) const {
  if (const uint32_t rc = Usable(handle_)) return rc;
  if (const uint32_t rc = CheckValueName(name)) return rc;
  const std::wstring value_name(name);
  std::vector<uint8_t> bytes(256);
  for (;;) {
    DWORD stored_type = 0;
    DWORD size = static_cast<DWORD>(bytes.size());
    const LSTATUS rc = ::RegQueryValueExW(handle_->key, value_name.c_str(), nullptr, &stored_type, bytes.data(), &size);
    if (rc == ERROR_MORE_DATA) {
      // The value grew between two calls, or the first buffer was small.
      bytes.resize(std::max<size_t>(size, bytes.size() * 2));
      continue;
    }
    if (rc != ERROR_SUCCESS) return static_cast<uint32_t>(rc);
    bytes.resize(size);
    if (type != nullptr) *type = stored_type;
    if (data != nullptr) *data = std::move(bytes);
    return kErrorSuccess;
  }
}

uint32_t Key::SetValue(std::wstring_view name, uint32_t type, std::span<const uint8_t> data) {
  if (const uint32_t rc = Usable(handle_)) return rc;
  if (const uint32_t rc = CheckValueName(name)) return rc;
  if ((type == kRegDword && data.size() != 4) || (type == kRegQword && data.size() != 8)) {
    return kErrorInvalidParameter;
  }
  const std::wstring value_name(name);
  return static_cast<uint32_t>(::RegSetValueExW(handle_->key, value_name.c_str(), 0, type, data.data(),
                                                static_cast<DWORD>(data.size())));
}

uint32_t Key::DeleteValue(std::wstring_view name) {
  if (const uint32_t rc = Usable(handle_)) return rc;
  if (const uint32_t rc = CheckValueName(name)) return rc;
  const std::wstring value_name(name);
  return static_cast<uint32_t>(::RegDeleteValueW(handle_->key, value_name.c_str()));
}

uint32_t Key::EnumKey(uint32_t index, std::wstring* name, uint32_t capacity) const {
  if (const uint32_t rc = Usable(handle_)) return rc;
  wchar_t buffer[kMaxKeyName + 1];
  DWORD length = kMaxKeyName + 1;
  const LSTATUS rc = ::RegEnumKeyExW(handle_->key, index, buffer, &length, nullptr, nullptr, nullptr, nullptr);
  if (rc != ERROR_SUCCESS) return static_cast<uint32_t>(rc);
  if (length + 1 > capacity) return kErrorMoreData;
  if (name != nullptr) name->assign(buffer, length);
  return kErrorSuccess;
}

uint32_t Key::EnumValue(uint32_t index, std::wstring* name, uint32_t* type, std::vector<uint8_t>* data) const {
  if (const uint32_t rc = Usable(handle_)) return rc;
  std::wstring buffer(kMaxValueName + 1, L'\0');
  std::vector<uint8_t> bytes(data != nullptr ? 256 : 0);
  for (;;) {
    DWORD length = static_cast<DWORD>(buffer.size());
    DWORD stored_type = 0;
    DWORD size = static_cast<DWORD>(bytes.size());
    const LSTATUS rc = ::RegEnumValueW(handle_->key, index, buffer.data(), &length, nullptr, &stored_type,
                                       data != nullptr ? bytes.data() : nullptr, data != nullptr ? &size : nullptr);
    if (rc == ERROR_MORE_DATA && data != nullptr) {
      bytes.resize(std::max<size_t>(size, bytes.size() * 2));
      continue;
    }
    if (rc != ERROR_SUCCESS) return static_cast<uint32_t>(rc);
    if (name != nullptr) name->assign(buffer.data(), length);
    if (type != nullptr) *type = stored_type;
    if (data != nullptr) {
      bytes.resize(size);
      *data = std::move(bytes);
    }
    return kErrorSuccess;
  }
}

uint32_t Key::QueryInfo(KeyInfo* info) const {
  if (const uint32_t rc = Usable(handle_)) return rc;
  if (info == nullptr) return kErrorInvalidParameter;
  DWORD subkeys = 0, max_subkey = 0, values = 0, max_value_name = 0, max_value_data = 0;
  FILETIME written{};
  const LSTATUS rc = ::RegQueryInfoKeyW(handle_->key, nullptr, nullptr, nullptr, &subkeys, &max_subkey, nullptr,
                                        &values, &max_value_name, &max_value_data, nullptr, &written);
  if (rc != ERROR_SUCCESS) return static_cast<uint32_t>(rc);
  info->subkeys = subkeys;
  info->max_subkey_name = max_subkey;
  info->values = values;
  info->max_value_name = max_value_name;
  info->max_value_data = max_value_data;
  info->last_write_time = (uint64_t{written.dwHighDateTime} << 32) | written.dwLowDateTime;
  return kErrorSuccess;
}

uint32_t Key::DeleteSubKey(std::wstring_view subkey) {
  if (const uint32_t rc = Usable(handle_)) return rc;
  if (const uint32_t rc = CheckKeyPath(subkey)) return rc;
  const std::wstring path(subkey);
  return static_cast<uint32_t>(::RegDeleteKeyExW(handle_->key, path.c_str(), 0, 0));
}

uint32_t Key::DeleteTree(std::wstring_view subkey) {
  if (const uint32_t rc = Usable(handle_)) return rc;
  if (const uint32_t rc = CheckKeyPath(subkey)) return rc;
  const std::wstring path(subkey);
  return static_cast<uint32_t>(::RegDeleteTreeW(handle_->key, subkey.empty() ? nullptr : path.c_str()));
}

uint32_t Key::NotifyChange(bool watch_subtree, uint32_t filter, const Event* event) {
  if (const uint32_t rc = Usable(handle_)) return rc;
  if ((filter & ~(kNotifyFilterBits | kNotifyThreadAgnostic)) != 0 || (filter & kNotifyFilterBits) == 0) {
    return kErrorInvalidParameter;
  }
  if (event != nullptr && !event->Valid()) return kErrorInvalidHandle;

  Event own;  // the synchronous form waits on its own event
  const Event& target = event != nullptr ? *event : own;
  if (!target.Valid()) return kErrorNotEnoughMemory;
  HANDLE closed_copy = nullptr;
  {
    Handle& handle = *handle_;
    std::lock_guard lock(handle.mu);
    if (handle.closed.load(std::memory_order_relaxed)) return kErrorInvalidHandle;
    // Registrations outlive the thread that armed them (the watch threads
    // of this system come and go), so they are always thread-agnostic.
    const DWORD bits = (filter & kNotifyFilterBits) | REG_NOTIFY_THREAD_AGNOSTIC;
    LSTATUS rc = ::RegNotifyChangeKeyValue(handle.key, watch_subtree, bits, target.NativeHandle(), TRUE);
    if (rc == ERROR_INVALID_PARAMETER) {
      // Systems before Windows 8 do not know the flag.
      rc = ::RegNotifyChangeKeyValue(handle.key, watch_subtree, bits & ~REG_NOTIFY_THREAD_AGNOSTIC,
                                     target.NativeHandle(), TRUE);
    }
    if (rc != ERROR_SUCCESS) return static_cast<uint32_t>(rc);
    if (event != nullptr) return kErrorSuccess;
    if (!::DuplicateHandle(::GetCurrentProcess(), handle.closed_event, ::GetCurrentProcess(), &closed_copy, 0,
                           FALSE, DUPLICATE_SAME_ACCESS)) {
      return kErrorNotEnoughMemory;
    }
  }
  // Nothing of *this is touched from here on: another thread may Close()
  // the key to end the wait.
  HANDLE waits[] = {own.NativeHandle(), closed_copy};
  ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  ::CloseHandle(closed_copy);
  return kErrorSuccess;
}

// The system keeps its hives itself; there is no file of ours to name.
std::filesystem::path HivePath(Hive) { return {}; }

// Storage failures are the system's own codes on Windows, with nothing to
// add.
std::wstring LastStoreError() { return {}; }

}  // namespace platform::registry
