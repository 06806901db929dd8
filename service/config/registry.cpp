#include "config/registry.h"

#include "config/config_errors.h"
#include "platform/error_codes.h"

namespace norvex {
namespace reg = platform::registry;

namespace {

constexpr uint32_t kReadAccess = reg::kKeyRead;
constexpr uint32_t kReadWriteAccess = reg::kKeyRead | reg::kKeyWrite;

void ThrowIfFailed(uint32_t code, const char* message) {
  if (code != platform::kErrorSuccess) throw RegistryError(message, code);
}

}  // namespace

namespace {

// Opens or creates `name` below a hive or an open key, into a fresh handle:
// on failure the caller's object keeps what it held.
template <typename Parent>
reg::Key OpenOrCreate(const Parent& parent, std::wstring_view name, bool create) {
  reg::Key key;
  const uint32_t code = create ? reg::Key::Create(parent, name, kReadWriteAccess, key)
                               : reg::Key::Open(parent, name, kReadAccess, key);
  ThrowIfFailed(code, kCannotOpenFromRegistry);
  return key;
}

}  // namespace

void CRegistry::OpenKey(reg::Hive parent, std::wstring_view name) { key_ = OpenOrCreate(parent, name, false); }

void CRegistry::OpenKey(const CRegistry& parent, std::wstring_view name) {
  key_ = OpenOrCreate(parent.key_, name, false);
}

void CRegistry::CreateKey(reg::Hive parent, std::wstring_view name) { key_ = OpenOrCreate(parent, name, true); }

void CRegistry::CreateKey(const CRegistry& parent, std::wstring_view name) {
  key_ = OpenOrCreate(parent.key_, name, true);
}

std::wstring CRegistry::GetString(std::wstring_view name) const {
  // Size first, then the data into a buffer of that size. A value that
  // grows in between fails the second call (ERROR_MORE_DATA), which is
  // reported like any other failed read.
  uint32_t size = 0;
  ThrowIfFailed(key_.GetValue(name, reg::kRrfRtRegSz, nullptr, nullptr, &size), kCannotReadString);
  std::vector<uint8_t> data(size);
  ThrowIfFailed(key_.GetValue(name, reg::kRrfRtRegSz, nullptr, data.data(), &size), kCannotReadString);
  data.resize(size);
  return reg::DecodeString(data);
}

bool CRegistry::HasString(std::wstring_view name) const {
  uint32_t size = 0;
  const uint32_t code = key_.GetValue(name, reg::kRrfRtRegSz, nullptr, nullptr, &size);
  if (code == platform::kErrorFileNotFound) return false;
  ThrowIfFailed(code, kCannotFindString);
  return true;
}

uint32_t CRegistry::GetDWORD(std::wstring_view name) const {
  uint32_t value = 0;
  uint32_t size = sizeof value;
  ThrowIfFailed(key_.GetValue(name, reg::kRrfRtRegDword, nullptr, &value, &size), kCannotReadDword);
  return value;
}

void CRegistry::SetString(std::wstring_view name, std::wstring_view text) {
  ThrowIfFailed(key_.SetString(name, text, reg::kRegSz), kCannotWriteString);
}

std::vector<std::wstring> CRegistry::GetSubKeyNames() const {
  reg::KeyInfo info;
  ThrowIfFailed(key_.QueryInfo(&info), kCannotQueryKeyInfo);
  std::vector<std::wstring> names;
  names.reserve(info.subkeys);
  for (uint32_t index = 0; index < info.subkeys; ++index) {
    std::wstring name;
    // One character more than the longest name, for the terminator.
    ThrowIfFailed(key_.EnumKey(index, &name, info.max_subkey_name + 1), kCannotEnumerateSubKeys);
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace norvex
