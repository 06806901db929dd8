#pragma once
// CRegistry: the service's owner of one open registry key.
//
// Every failing operation throws RegistryError with its fixed message and
// the Windows error code of the failed call. A CRegistry may be used from
// any thread, but not from two at the same time. It is moved, never copied;
// destruction closes the key, which also ends the change notifications
// armed on it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace norvex {

class CRegistry {
 public:
  CRegistry() = default;
  virtual ~CRegistry() = default;
  CRegistry(CRegistry&&) noexcept = default;
  CRegistry& operator=(CRegistry&&) noexcept = default;
  CRegistry(const CRegistry&) = delete;
  CRegistry& operator=(const CRegistry&) = delete;

  // Opens an existing subkey with read access (KEY_READ). On failure throws
  // "Cannot open from registry." and keeps whatever this object held.
  void OpenKey(platform::registry::Hive parent, std::wstring_view name);
  void OpenKey(const CRegistry& parent, std::wstring_view name);

  // Creates or opens a subkey with read and write access. Throws
  // "Cannot open from registry." and keeps whatever this object held.
  void CreateKey(platform::registry::Hive parent, std::wstring_view name);
  void CreateKey(const CRegistry& parent, std::wstring_view name);

  // Reads a REG_SZ value (a REG_EXPAND_SZ value is accepted and expanded):
  // its size first, then its data. Returns the text without its NUL.
  std::wstring GetString(std::wstring_view name) const;
  // True when a REG_SZ value of that name exists, false when it does not
  // (ERROR_FILE_NOT_FOUND); any other answer throws
  // "Cannot found string from registry".
  bool HasString(std::wstring_view name) const;
  // Reads a value restricted to REG_DWORD.
  uint32_t GetDWORD(std::wstring_view name) const;
  // Writes a REG_SZ value with its terminating NUL.
  void SetString(std::wstring_view name, std::wstring_view text);
  // The names of the subkeys in enumeration order.
  std::vector<std::wstring> GetSubKeyNames() const;

  void Close() noexcept { key_.Close(); }
  bool IsOpen() const noexcept { return key_.IsOpen(); }

  // The key itself, for change notifications and for callers that need a
  // registry call this class does not wrap.
  platform::registry::Key& Key() noexcept { return key_; }
  const platform::registry::Key& Key() const noexcept { return key_; }

 private:
  platform::registry::Key key_;
};

}  // namespace norvex
