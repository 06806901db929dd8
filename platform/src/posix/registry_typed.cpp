// The shaped and typed reads and writes of a key and the names of the
// hives: the same on every system, over the key's QueryValue and SetValue,
// so that what a reader gets from stored bytes never depends on the system.
#include "platform/registry.h"

#include <cstring>

#include "platform/error_codes.h"
#include "platform/text.h"

namespace platform::registry {

// Reads the raw stored value through QueryValue and passes it to ShapeValue. A failure from either
// step is returned unchanged, and type and data are written only when both succeed.
uint32_t Key::GetValue(std::wstring_view name, uint32_t flags, uint32_t* type,
                       std::vector<uint8_t>* data) const {
  uint32_t stored_type = 0;
  std::vector<uint8_t> stored;
  if (const uint32_t rc = QueryValue(name, &stored_type, &stored)) return rc;
  return ShapeValue(flags, stored_type, stored, type, data);
}

// Buffer-style read: *size holds the capacity on entry and the shaped byte count on return
// whenever the read succeeds. Passing data without size is refused. Example: a 6-byte shaped value
// with *size 4 sets *size to 6 and returns kErrorMoreData. With data null the same call returns
// success and *size 6, which serves as a size query.
uint32_t Key::GetValue(std::wstring_view name, uint32_t flags, uint32_t* type, void* data,
                       uint32_t* size) const {
  if (data != nullptr && size == nullptr) return kErrorInvalidParameter;
  const uint32_t capacity = size != nullptr ? *size : 0;
  std::vector<uint8_t> shaped;
  uint32_t shaped_type = 0;
  uint32_t rc = GetValue(name, flags, &shaped_type, &shaped);
  if (rc == kErrorSuccess) {
    const auto needed = static_cast<uint32_t>(shaped.size());
    if (type != nullptr) *type = shaped_type;
    if (size != nullptr) *size = needed;
    if (data == nullptr) return kErrorSuccess;
    if (capacity < needed) {
      rc = kErrorMoreData;
    } else {
      if (needed != 0) std::memcpy(data, shaped.data(), needed);
      return kErrorSuccess;
    }
  }
  // Reached on every failure, kErrorMoreData included. With kRrfZeroOnFailure the whole capacity
  // the caller gave is zeroed, not only the shaped length.
  if (data != nullptr && (flags & kRrfZeroOnFailure) != 0) std::memset(data, 0, capacity);
  return rc;
}

uint32_t Key::GetString(std::wstring_view name, std::wstring* text, uint32_t flags) const {
  uint32_t type = 0;
  std::vector<uint8_t> bytes;
  if (const uint32_t rc = GetValue(name, flags, &type, &bytes)) return rc;
  // Flags that admit non-text types can still yield other bytes. Those are refused here rather
  // than decoded. An expanded REG_EXPAND_SZ arrives here already typed as REG_SZ.
  if (type != kRegSz && type != kRegExpandSz) return kErrorUnsupportedType;
  if (text != nullptr) *text = DecodeString(bytes);
  return kErrorSuccess;
}

uint32_t Key::GetDword(std::wstring_view name, uint32_t* value) const {
  std::vector<uint8_t> bytes;
  if (const uint32_t rc = GetValue(name, kRrfRtRegDword, nullptr, &bytes)) return rc;
  // ShapeValue under kRrfRtRegDword admits only REG_DWORD and rejects any width but 4, so
  // value_or(0) never supplies the result after a success.
  if (value != nullptr) *value = DecodeDword(bytes).value_or(0);
  return kErrorSuccess;
}

uint32_t Key::GetQword(std::wstring_view name, uint64_t* value) const {
  std::vector<uint8_t> bytes;
  if (const uint32_t rc = GetValue(name, kRrfRtRegQword, nullptr, &bytes)) return rc;
  if (value != nullptr) *value = DecodeQword(bytes).value_or(0);
  return kErrorSuccess;
}

uint32_t Key::GetMultiString(std::wstring_view name, std::vector<std::wstring>* strings) const {
  std::vector<uint8_t> bytes;
  // Shaped multi-string bytes always end with the empty-string terminator, which is where
  // DecodeMultiString stops.
  if (const uint32_t rc = GetValue(name, kRrfRtRegMultiSz, nullptr, &bytes)) return rc;
  if (strings != nullptr) *strings = DecodeMultiString(bytes);
  return kErrorSuccess;
}

uint32_t Key::SetString(std::wstring_view name, std::wstring_view text, uint32_t type) {
  // Only the two text types pass. Numbers and lists have their own setters with their own
  // encodings.
  if (type != kRegSz && type != kRegExpandSz) return kErrorInvalidParameter;
  return SetValue(name, type, EncodeString(text));
}

uint32_t Key::SetDword(std::wstring_view name, uint32_t value) { return SetValue(name, kRegDword, EncodeDword(value)); }

uint32_t Key::SetQword(std::wstring_view name, uint64_t value) { return SetValue(name, kRegQword, EncodeQword(value)); }

uint32_t Key::SetMultiString(std::wstring_view name, std::span<const std::wstring> strings) {
  // Every entry is checked before anything is written, so a bad list stores nothing. An empty span
  // passes and is stored as a single NUL unit.
  for (const std::wstring& s : strings) {
    // An empty string would end the list early for every reader.
    if (s.empty() || s.find(L'\0') != std::wstring::npos) return kErrorInvalidParameter;
  }
  return SetValue(name, kRegMultiSz, EncodeMultiString(strings));
}

// Any hive other than kLocalMachine gets the current-user name.
std::wstring_view HiveName(Hive hive) {
  return hive == Hive::kLocalMachine ? L"HKEY_LOCAL_MACHINE" : L"HKEY_CURRENT_USER";
}

// The hive part before the first backslash may be the short or long name in any case. Example:
// "HKLM\Software\" gives kLocalMachine and "Software", and "hkcu" alone gives an empty path. An
// unknown hive returns false and leaves both outputs untouched.
bool ParseKeyPath(std::wstring_view full, Hive* hive, std::wstring* path) {
  const size_t slash = full.find(L'\\');
  // With no backslash, substr(0, npos) takes the whole string as the hive name.
  const std::wstring root = FoldCase(full.substr(0, slash));
  Hive parsed;
  if (root == L"hklm" || root == L"hkey_local_machine") {
    parsed = Hive::kLocalMachine;
  } else if (root == L"hkcu" || root == L"hkey_current_user") {
    parsed = Hive::kCurrentUser;
  } else {
    return false;
  }
  // Only trailing backslashes are trimmed ("HKCU\a\\" gives "a"); doubled backslashes inside the
  // path are kept.
  std::wstring_view rest = slash == std::wstring_view::npos ? std::wstring_view() : full.substr(slash + 1);
  while (!rest.empty() && rest.back() == L'\\') rest.remove_suffix(1);
  if (hive != nullptr) *hive = parsed;
  if (path != nullptr) *path = std::wstring(rest);
  return true;
}

}  // namespace platform::registry
