#pragma once
// The registry reads and writes the marshaller is built of, on UTF-8 names
// and texts. Each returns the registry's Windows error code (0 success,
// 2 missing); a value of a type the reader does not take gives 1630
// (ERROR_UNSUPPORTED_TYPE). Any thread; keys belong to the caller.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"
#include "tools/errors.h"

namespace winregistry {

using platform::registry::Key;

// The access with which Save creates keys: read and write.
inline constexpr uint32_t kReadWrite = platform::registry::kKeyRead | platform::registry::kKeyWrite;

namespace io {

// REG_DWORD or REG_QWORD (zero-extended).
uint32_t ReadInteger(const Key& key, std::string_view name, uint64_t* value);
// REG_DWORD only.
uint32_t ReadDword(const Key& key, std::string_view name, uint32_t* value);
// REG_SZ or REG_EXPAND_SZ, not expanded.
uint32_t ReadText(const Key& key, std::string_view name, std::string* text);
uint32_t ReadMultiText(const Key& key, std::string_view name, std::vector<std::string>* texts);
// The names of all subkeys, in the registry's order.
uint32_t ListSubkeys(const Key& key, std::vector<std::string>* names);

uint32_t WriteDword(Key& key, std::string_view name, uint32_t value);
uint32_t WriteQword(Key& key, std::string_view name, uint64_t value);
uint32_t WriteText(Key& key, std::string_view name, std::string_view text);
uint32_t WriteMultiText(Key& key, std::string_view name, const std::vector<std::string>& texts);

uint32_t OpenSubkey(const Key& parent, std::string_view name, uint32_t access, Key& out);
uint32_t CreateSubkey(const Key& parent, std::string_view name, uint32_t access, Key& out);

// Strikes `name` from `names`, comparing as the registry compares key names
// (without regard to case).
void Strike(std::vector<std::string>& names, std::string_view name);

}  // namespace io

// Deletes the subkey `name` of `parent` with all its subkeys. A missing
// subkey is success; any other failure to open it is returned, as is the
// first failure while deleting below it.
errors::Error recurseDeleteKey(Key& parent, std::string_view name);

// Deletes the subkeys of `key` still named in `stale` (what a list or map
// subkey held before a save that did not rewrite them).
errors::Error DeleteStale(Key& key, const std::vector<std::string>& stale);

}  // namespace winregistry
