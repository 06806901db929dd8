#pragma once
// The Windows registry: keys, typed values and change notifications.
//
// Semantics follow the Windows registry functions (RegCreateKeyEx,
// RegOpenKeyEx, RegGetValue, RegQueryValueEx, RegSetValueEx, RegEnumKeyEx,
// RegEnumValue, RegQueryInfoKey, RegDeleteKey, RegDeleteTree,
// RegNotifyChangeKeyValue), and every operation returns a Windows error code
// (platform/error_codes.h) instead of throwing:
//   0     success
//   2     ERROR_FILE_NOT_FOUND     the key or value does not exist
//   5     ERROR_ACCESS_DENIED      the handle lacks the right, or the caller
//                                  may not write this hive (HKEY_LOCAL_MACHINE
//                                  needs administrator rights), or a key with
//                                  subkeys was to be deleted
//   6     ERROR_INVALID_HANDLE     the Key is not open (or came from another
//                                  process through fork)
//   87    ERROR_INVALID_PARAMETER  a bad name, path, type, flag or size
//   234   ERROR_MORE_DATA          the caller's buffer is too small; the size
//                                  needed is reported
//   259   ERROR_NO_MORE_ITEMS      enumeration index past the end
//   1009  ERROR_BADDB              the hive's database file is corrupt
//   1011  ERROR_CANTOPEN           the hive's database cannot be opened
//   1012  ERROR_CANTREAD / 1013 ERROR_CANTWRITE  storage failed to read/write
//   1018  ERROR_KEY_DELETED        the key of this handle has been deleted
//   1629  ERROR_DATATYPE_MISMATCH  a REG_DWORD/REG_QWORD of the wrong size
//   1630  ERROR_UNSUPPORTED_TYPE   the value's type is outside the caller's
//                                  restriction (RRF_RT_* flags)
// After a storage failure (1009 to 1013) LastStoreError() names the file and
// the cause; nothing ever replaces or repairs a damaged database file.
//
// Names: key and value names compare without regard to case and keep the
// case in which they were first created. Key paths use backslashes; a key
// name is 1 to 255 characters and holds no backslash; a value name is up to
// 16383 characters, the empty name being the key's default value.
//
// Values are stored exactly as Windows stores them: REG_SZ and
// REG_EXPAND_SZ as UTF-16LE with a terminating NUL, REG_MULTI_SZ as
// UTF-16LE strings each ended by NUL plus a final NUL, REG_DWORD as 4 bytes
// and REG_QWORD as 8 bytes little-endian, REG_BINARY unchanged. Readers
// accept text whose terminator is missing (see registry_value.h).
//
// Enumeration order: subkeys by name without regard to case (as Windows
// lists them), values in the order they were first written. The index order
// is stable as long as nobody adds or deletes entries.
//
// Threads and processes: a Key may be used from any thread; operations on
// one hive are serialised inside the process and are transactions in the
// database, so several processes may read and write one hive at the same
// time and a process killed in the middle of a write leaves the hive as it
// was before or after that write. A Key is valid only in the process that
// opened it (operations on a Key inherited through fork() return 6). SQLite
// is not fork-safe: a process that has used the registry and forks must
// exec() in the child before the child uses the registry.
//
// Change notifications (NotifyChange) are delivered by one watcher thread per
// process, started on first use. It wakes on changes of the hive files
// (inotify) and on writes made by this process, reads the change journal the
// writers keep in the same transaction as their changes, and signals the
// armed registrations that match. A registration is one-shot, as on Windows:
// it is removed when it fires and must be armed again. It fires when
//  - kNotifyChangeName is in the filter and a subkey of the key (or, with
//    `watch_subtree`, of any key below it) is created or deleted;
//  - kNotifyChangeLastSet is in the filter and a value of the key (or below
//    it with `watch_subtree`) is written or deleted;
//  - the key itself is deleted (whatever the filter); arming it again then
//    returns 1018;
//  - the Key is closed (the event is signalled and the registration ends).
// Registrations are always thread-agnostic: the registering thread may end
// without cancelling them. When the journal has been pruned past a
// registration (a watcher that fell far behind), the registration fires
// rather than risk missing a change; readers then simply read again.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/event.h"
#include "platform/registry_value.h"

namespace platform::registry {

enum class Hive { kLocalMachine, kCurrentUser };

// Access rights, with Windows' numbers.
inline constexpr uint32_t kKeyQueryValue = 0x0001;
inline constexpr uint32_t kKeySetValue = 0x0002;
inline constexpr uint32_t kKeyCreateSubKey = 0x0004;
inline constexpr uint32_t kKeyEnumerateSubKeys = 0x0008;
inline constexpr uint32_t kKeyNotify = 0x0010;
inline constexpr uint32_t kKeyCreateLink = 0x0020;
inline constexpr uint32_t kKeyWow64_64Key = 0x0100;  // accepted and ignored
inline constexpr uint32_t kKeyWow64_32Key = 0x0200;  // accepted and ignored
inline constexpr uint32_t kDelete = 0x00010000;
inline constexpr uint32_t kReadControl = 0x00020000;
inline constexpr uint32_t kKeyRead = 0x20019;
inline constexpr uint32_t kKeyWrite = 0x20006;
inline constexpr uint32_t kKeyAllAccess = 0xF003F;

// Notify filter (REG_NOTIFY_*). Attribute and security changes never happen
// in this store, so those two bits are accepted but never fire.
inline constexpr uint32_t kNotifyChangeName = 0x1;
inline constexpr uint32_t kNotifyChangeAttributes = 0x2;
inline constexpr uint32_t kNotifyChangeLastSet = 0x4;
inline constexpr uint32_t kNotifyChangeSecurity = 0x8;
inline constexpr uint32_t kNotifyThreadAgnostic = 0x10000000;

// What RegQueryInfoKey reports. Name lengths are in UTF-16 code units
// without the terminator, as Windows counts them; data length in bytes.
struct KeyInfo {
  uint32_t subkeys = 0;
  uint32_t max_subkey_name = 0;
  uint32_t values = 0;
  uint32_t max_value_name = 0;
  uint32_t max_value_data = 0;
  // Time of the key's last change, 100-nanosecond units since 1601-01-01
  // UTC (a Windows FILETIME).
  uint64_t last_write_time = 0;
};

namespace detail {
struct Handle;
}

// A move-only handle on one open key. Closing (or destroying) it signals and
// ends the change registrations armed on it.
class Key {
 public:
  Key() noexcept;
  ~Key();
  Key(Key&& other) noexcept;
  Key& operator=(Key&& other) noexcept;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  // Opens an existing key. An empty path opens the hive's root (or, below a
  // parent, a new handle on the parent's key). `out` is closed first and
  // left closed on failure. Asking for any write right on
  // HKEY_LOCAL_MACHINE without administrator rights returns 5.
  static uint32_t Open(Hive hive, std::wstring_view path, uint32_t access, Key& out);
  static uint32_t Open(const Key& parent, std::wstring_view path, uint32_t access, Key& out);

  // Opens the key, creating it and any missing keys on the path. `created`
  // (optional) tells whether the last key was new (REG_CREATED_NEW_KEY).
  // Creating needs the right to write the hive; below a parent the parent
  // must hold kKeyCreateSubKey when something is created.
  static uint32_t Create(Hive hive, std::wstring_view path, uint32_t access, Key& out,
                         bool* created = nullptr);
  static uint32_t Create(const Key& parent, std::wstring_view path, uint32_t access, Key& out,
                         bool* created = nullptr);

  bool IsOpen() const noexcept;
  uint32_t Access() const noexcept;
  Hive GetHive() const noexcept;
  // Closes the handle; closing a closed Key does nothing. Another thread may
  // call it while this Key is inside NotifyChange: a synchronous wait then
  // returns at once, and an arming that comes after it fails with 6
  // (ERROR_INVALID_HANDLE). Every other call after Close() returns 6 as well.
  void Close() noexcept;

  // RegGetValue on this key. `flags` restricts the accepted types (kRrfRt*)
  // and may add kRrfNoExpand. A REG_EXPAND_SZ value is accepted by a REG_SZ
  // restriction and expanded unless kRrfNoExpand is given; its reported type
  // is then REG_SZ. Text is returned terminated even when stored without.
  //   data == nullptr: size query; *size receives the bytes needed.
  //   otherwise *size is the buffer's capacity in bytes; when it is too small
  //   the result is 234 and *size receives the bytes needed.
  // `type` may be null; `size` may be null only when `data` is null too
  // (then the call only tells whether the value exists with a fitting type).
  uint32_t GetValue(std::wstring_view name, uint32_t flags, uint32_t* type, void* data,
                    uint32_t* size) const;
  // The same read into a vector sized to fit.
  uint32_t GetValue(std::wstring_view name, uint32_t flags, uint32_t* type,
                    std::vector<uint8_t>* data) const;
  // RegQueryValueEx: the value's type and bytes exactly as stored.
  uint32_t QueryValue(std::wstring_view name, uint32_t* type, std::vector<uint8_t>* data) const;

  // Typed reads. GetString's default restriction is REG_SZ (a REG_EXPAND_SZ
  // value is accepted and expanded); pass for example
  // kRrfRtRegSz | kRrfRtRegExpandSz | kRrfNoExpand to take both unexpanded.
  // Text ends at the first NUL.
  uint32_t GetString(std::wstring_view name, std::wstring* text, uint32_t flags = kRrfRtRegSz) const;
  uint32_t GetDword(std::wstring_view name, uint32_t* value) const;
  uint32_t GetQword(std::wstring_view name, uint64_t* value) const;
  uint32_t GetMultiString(std::wstring_view name, std::vector<std::wstring>* strings) const;

  // RegSetValueEx. Needs kKeySetValue on the handle and the right to write
  // the hive. REG_DWORD needs exactly 4 bytes and REG_QWORD 8 (else 87).
  uint32_t SetValue(std::wstring_view name, uint32_t type, std::span<const uint8_t> data);
  uint32_t SetString(std::wstring_view name, std::wstring_view text, uint32_t type = kRegSz);
  uint32_t SetDword(std::wstring_view name, uint32_t value);
  uint32_t SetQword(std::wstring_view name, uint64_t value);
  uint32_t SetMultiString(std::wstring_view name, std::span<const std::wstring> strings);
  uint32_t DeleteValue(std::wstring_view name);

  // RegEnumKeyEx: the name of the subkey at `index`. `capacity` is the
  // caller's buffer in characters including the terminator, as Windows
  // counts it (UTF-16 units); a longer name gives 234. Past the end: 259.
  uint32_t EnumKey(uint32_t index, std::wstring* name, uint32_t capacity = UINT32_MAX) const;
  // RegEnumValue: name, type and stored bytes of the value at `index`; any
  // output may be null.
  uint32_t EnumValue(uint32_t index, std::wstring* name, uint32_t* type = nullptr,
                     std::vector<uint8_t>* data = nullptr) const;
  uint32_t QueryInfo(KeyInfo* info) const;

  // RegDeleteKey: deletes a subkey that has no subkeys of its own (5 when it
  // has some). RegDeleteTree: deletes a subkey and everything below it, or
  // with an empty path everything below this key (the key itself stays).
  // Both need the right to write the hive.
  uint32_t DeleteSubKey(std::wstring_view subkey);
  uint32_t DeleteTree(std::wstring_view subkey);

  // RegNotifyChangeKeyValue. With an event the registration is asynchronous:
  // the call returns at once and the event is signalled (Set) on the first
  // matching change; the caller keeps the event alive while the
  // registration is armed or closes this Key first (the registration holds a
  // duplicate of the event's descriptor, so a destroyed event is never
  // written to, but it can no longer be observed). Without an event the call
  // blocks until a matching change, the key's deletion, or Close() from
  // another thread. Needs kKeyNotify. `filter` takes the kNotify* bits.
  uint32_t NotifyChange(bool watch_subtree, uint32_t filter, const Event* event);

 private:
  explicit Key(std::unique_ptr<detail::Handle> handle) noexcept;
  static uint32_t OpenOrCreate(Hive hive, const detail::Handle* parent, std::wstring_view path,
                               uint32_t access, bool create, Key& out, bool* created);
  std::unique_ptr<detail::Handle> handle_;
};

// The database file that holds a hive:
//   HKEY_LOCAL_MACHINE: <system root>/registry/machine.db
//   HKEY_CURRENT_USER:  $XDG_CONFIG_HOME/arvix/registry/user.db (~/.config
//                       when unset). Empty when no home folder is known.
std::filesystem::path HivePath(Hive hive);

// The detail of the calling thread's last storage failure (1009 to 1013):
// the database file and the cause, e.g.
// "registry database /var/lib/arvix/registry/machine.db: file is not a database".
// Empty when the last operation did not fail in storage.
std::wstring LastStoreError();

// Parses "HKLM\..." / "HKEY_LOCAL_MACHINE\..." / "HKCU\..." /
// "HKEY_CURRENT_USER\..." (case-insensitive) into a hive and the path below
// it. False when the root is not one of these.
bool ParseKeyPath(std::wstring_view full, Hive* hive, std::wstring* path);

// "HKEY_LOCAL_MACHINE" or "HKEY_CURRENT_USER".
std::wstring_view HiveName(Hive hive);

}  // namespace platform::registry
