/*
 * Each registry call of the marshaller is wrapped here so that names and texts cross as UTF-8. The
 * Key calls take wide strings, which platform::FromUtf8 produces and platform::ToUtf8 turns back.
 * Every io function hands back the raw Windows code unchanged, so callers can tell a missing value
 * (kErrorFileNotFound) from other failures. recurseDeleteKey and DeleteStale sit above io and turn
 * those codes into errors::Error through SystemError.
 */
#include "tools/winregistry/registry_io.h"

#include <algorithm>

#include "platform/error_codes.h"
#include "platform/text.h"
#include "tools/winregistry/type_error.h"

namespace winregistry {
namespace reg = platform::registry;

namespace io {

uint32_t ReadInteger(const Key& key, std::string_view name, uint64_t* value) {
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (const uint32_t code = key.QueryValue(platform::FromUtf8(name), &type, &data); code != 0) return code;
  // A DWORD widens into the 64-bit out-value. Data that does not decode as the type it claims is a
  // datatype mismatch, not a missing value.
  if (type == reg::kRegDword) {
    if (auto v = reg::DecodeDword(data)) {
      *value = *v;
      return 0;
    }
    return platform::kErrorDatatypeMismatch;
  }
  if (type == reg::kRegQword) {
    if (auto v = reg::DecodeQword(data)) {
      *value = *v;
      return 0;
    }
    return platform::kErrorDatatypeMismatch;
  }
  return platform::kErrorUnsupportedType;
}

uint32_t ReadDword(const Key& key, std::string_view name, uint32_t* value) {
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (const uint32_t code = key.QueryValue(platform::FromUtf8(name), &type, &data); code != 0) return code;
  // Only REG_DWORD is accepted; a REG_QWORD of the same name gives kErrorUnsupportedType instead
  // of being narrowed.
  if (type != reg::kRegDword) return platform::kErrorUnsupportedType;
  auto v = reg::DecodeDword(data);
  if (!v) return platform::kErrorDatatypeMismatch;
  *value = *v;
  return 0;
}

uint32_t ReadText(const Key& key, std::string_view name, std::string* text) {
  std::wstring wide;
  // The flags limit GetString to REG_SZ and REG_EXPAND_SZ and ask for no expansion, so a stored
  // %VAR% comes back exactly as written.
  const uint32_t code =
      key.GetString(platform::FromUtf8(name), &wide, reg::kRrfRtRegSz | reg::kRrfRtRegExpandSz | reg::kRrfNoExpand);
  if (code == 0) *text = platform::ToUtf8(wide);
  return code;
}

uint32_t ReadMultiText(const Key& key, std::string_view name, std::vector<std::string>* texts) {
  std::vector<std::wstring> wide;
  if (const uint32_t code = key.GetMultiString(platform::FromUtf8(name), &wide); code != 0) return code;
  // The out-vector is cleared only after a successful read, so on failure it keeps its previous
  // contents.
  texts->clear();
  for (const std::wstring& w : wide) texts->push_back(platform::ToUtf8(w));
  return 0;
}

uint32_t ListSubkeys(const Key& key, std::vector<std::string>* names) {
  names->clear();
  // Subkeys are enumerated by index until kErrorNoMoreItems, which ends the walk as success. Any
  // other code stops it, and names then holds the subkeys read so far.
  for (uint32_t i = 0;; ++i) {
    std::wstring name;
    const uint32_t code = key.EnumKey(i, &name);
    if (code == platform::kErrorNoMoreItems) return 0;
    if (code != 0) return code;
    names->push_back(platform::ToUtf8(name));
  }
}

uint32_t WriteDword(Key& key, std::string_view name, uint32_t value) {
  return key.SetDword(platform::FromUtf8(name), value);
}

uint32_t WriteQword(Key& key, std::string_view name, uint64_t value) {
  return key.SetQword(platform::FromUtf8(name), value);
}

uint32_t WriteText(Key& key, std::string_view name, std::string_view text) {
  return key.SetString(platform::FromUtf8(name), platform::FromUtf8(text));
}

uint32_t WriteMultiText(Key& key, std::string_view name, const std::vector<std::string>& texts) {
  std::vector<std::wstring> wide;
  for (const std::string& t : texts) wide.push_back(platform::FromUtf8(t));
  return key.SetMultiString(platform::FromUtf8(name), wide);
}

uint32_t OpenSubkey(const Key& parent, std::string_view name, uint32_t access, Key& out) {
  return Key::Open(parent, platform::FromUtf8(name), access, out);
}

uint32_t CreateSubkey(const Key& parent, std::string_view name, uint32_t access, Key& out) {
  return Key::Create(parent, platform::FromUtf8(name), access, out);
}

void Strike(std::vector<std::string>& names, std::string_view name) {
  // Both sides are case-folded as wide strings, so "Item" strikes "item", and every entry equal
  // under folding is removed, not just the first.
  const std::wstring folded = platform::FoldCase(platform::FromUtf8(name));
  std::erase_if(names, [&](const std::string& n) { return platform::FoldCase(platform::FromUtf8(n)) == folded; });
}

}  // namespace io

errors::Error recurseDeleteKey(Key& parent, std::string_view name) {
  Key key;
  const uint32_t code = io::OpenSubkey(parent, name, reg::kKeyRead, key);
  if (code == platform::kErrorFileNotFound) return {};
  if (code != 0) return SystemError(code);
  std::vector<std::string> names;
  if (const uint32_t listed = io::ListSubkeys(key, &names); listed != 0) return SystemError(listed);
  // Children are deleted first, depth-first, so the key is empty by the time its parent deletes
  // it; the first failing child stops the walk.
  for (const std::string& sub : names) {
    if (errors::Error err = recurseDeleteKey(key, sub)) return err;
  }
  // Closing the handle first means this function has no handle open on the key while it is being
  // deleted.
  key.Close();
  const uint32_t removed = parent.DeleteSubKey(platform::FromUtf8(name));
  // A key that is already gone by now counts as deleted.
  if (removed != 0 && removed != platform::kErrorFileNotFound) return SystemError(removed);
  return {};
}

errors::Error DeleteStale(Key& key, const std::vector<std::string>& stale) {
  // The loop stops at the first failure, and the names after it in stale stay in the registry.
  for (const std::string& name : stale) {
    if (errors::Error err = recurseDeleteKey(key, name)) return err;
  }
  return {};
}

}  // namespace winregistry
