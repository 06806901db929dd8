/*
 * Keeps each service as a registry key under the local machine's services key. ReadServiceRecord
 * checks and decodes its values, CreateServiceRecord and the Write functions change them, and
 * DeleteServiceRecord removes the whole key. Failure actions are stored as a little-endian binary
 * block, with the reboot message and command held in separate text values. A Status subkey keeps a
 * bounded history of status reports, each with a 64-bit sequence number, together with the session
 * passed with the latest report. The tab-separated field splitting and the space-separated status
 * text are the formats exchanged with the manager.
 */
#include "platform/service_record.h"

#include <charconv>
#include <cstring>

#include "platform/error_codes.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace platform::service {
namespace {

using registry::Hive;
using registry::Key;

constexpr std::wstring_view kStatusSubkey = L"Status";
// The failure header holds reset period, two unused slots, action count and action offset, 4 bytes
// each.
constexpr size_t kFailureHeaderBytes = 20;
// Each action is its type followed by its delay in milliseconds.
constexpr size_t kFailureActionBytes = 8;
constexpr size_t kStatusFields = 9;
// Each history entry is an 8-byte sequence followed by the nine 32-bit status fields, 44 bytes in
// all.
constexpr size_t kEntryBytes = 8 + kStatusFields * 4;

// Appends v low byte first, and GetU32 reads the same order, so 0x01020304 is stored as 04 03 02
// 01.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Treats a ServiceStatus as nine consecutive uint32_t starting at service_type. The struct's field
// order therefore fixes the stored and text order, and the static_assert checks only the total
// size.
uint32_t* Fields(ServiceStatus& s) { return &s.service_type; }
const uint32_t* Fields(const ServiceStatus& s) { return &s.service_type; }
static_assert(sizeof(ServiceStatus) == kStatusFields * 4);

std::wstring Damaged(std::wstring_view service, std::wstring_view value, std::wstring_view why) {
  return L"the record of service \"" + std::wstring(service) + L"\" is damaged: value \"" + std::wstring(value) +
         L"\" " + std::wstring(why);
}

// Reads a DWORD value that must be there (or may be missing when
// `fallback` is given); fills `detail` when it is unusable.
bool ReadDword(const Key& key, std::wstring_view service, std::wstring_view value, const uint32_t* fallback,
               uint32_t* out, std::wstring* detail) {
  uint32_t type = 0;
  std::vector<uint8_t> data;
  const uint32_t rc = key.QueryValue(value, &type, &data);
  // A missing value with a fallback is not damage, e.g. a missing ErrorControl reads as normal.
  if (rc == kErrorFileNotFound && fallback != nullptr) {
    *out = *fallback;
    return true;
  }
  if (rc == kErrorFileNotFound) {
    *detail = Damaged(service, value, L"is missing");
    return false;
  }
  // Any other read error is also reported as a type problem, as is DWORD data that is not exactly
  // 4 bytes.
  if (rc != kErrorSuccess || type != registry::kRegDword || data.size() != 4) {
    *detail = Damaged(service, value, L"is not a REG_DWORD");
    return false;
  }
  *out = GetU32(data.data());
  return true;
}

bool ReadText(const Key& key, std::wstring_view service, std::wstring_view value, bool required,
              std::wstring* out, std::wstring* detail) {
  uint32_t type = 0;
  std::vector<uint8_t> data;
  const uint32_t rc = key.QueryValue(value, &type, &data);
  // A missing optional text leaves out untouched.
  if (rc == kErrorFileNotFound && !required) return true;
  if (rc == kErrorFileNotFound) {
    *detail = Damaged(service, value, L"is missing");
    return false;
  }
  // The data is UTF-16 bytes, so an odd length cannot be a string.
  if (rc != kErrorSuccess || (type != registry::kRegSz && type != registry::kRegExpandSz) || data.size() % 2 != 0) {
    *detail = Damaged(service, value, L"is not a text (REG_SZ or REG_EXPAND_SZ)");
    return false;
  }
  *out = registry::DecodeString(data);
  return true;
}

}  // namespace

// Joins with a backslash, so name Foo gives kServicesKey followed by \Foo.
std::wstring ServiceKeyPath(std::wstring_view name) { return std::wstring(kServicesKey) + L"\\" + std::wstring(name); }

std::filesystem::path ManagerFolder() { return SystemRoot() / "scm"; }

std::vector<uint8_t> EncodeFailureActions(const FailureActions& actions) {
  std::vector<uint8_t> out;
  PutU32(out, actions.reset_period_s);
  PutU32(out, 0);  // lpRebootMsg: kept in RebootMessage
  PutU32(out, 0);  // lpCommand: kept in FailureCommand
  PutU32(out, static_cast<uint32_t>(actions.actions.size()));
  // The offset is 20, pointing just past the header, when there are actions, and 0 when the list
  // is empty.
  PutU32(out, actions.actions.empty() ? 0 : static_cast<uint32_t>(kFailureHeaderBytes));
  for (const FailureAction& a : actions.actions) {
    PutU32(out, static_cast<uint32_t>(a.type));
    PutU32(out, a.delay_ms);
  }
  return out;
}

bool DecodeFailureActions(std::span<const uint8_t> bytes, FailureActions* out) {
  if (bytes.size() < kFailureHeaderBytes) return false;
  // The count sits at offset 12, after the reset period and the two unused slots. The offset field
  // at 16 is not checked.
  const uint32_t count = GetU32(bytes.data() + 12);
  // The size must match exactly, e.g. two actions need 20 + 2 * 8 = 36 bytes.
  if (bytes.size() != kFailureHeaderBytes + static_cast<size_t>(count) * kFailureActionBytes) return false;
  out->reset_period_s = GetU32(bytes.data());
  out->actions.clear();
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* p = bytes.data() + kFailureHeaderBytes + i * kFailureActionBytes;
    const uint32_t type = GetU32(p);
    // Types above kRunCommand are rejected. On this failure out already holds the reset period and
    // any earlier actions.
    if (type > static_cast<uint32_t>(FailureActionType::kRunCommand)) return false;
    out->actions.push_back(FailureAction{static_cast<FailureActionType>(type), GetU32(p + 4)});
  }
  return true;
}

uint32_t ReadServiceRecord(std::wstring_view name, ServiceRecord* out, std::wstring* detail) {
  detail->clear();
  Key key;
  // A missing key means the service does not exist, and other open errors pass through unchanged.
  if (const uint32_t rc = Key::Open(Hive::kLocalMachine, ServiceKeyPath(name), registry::kKeyRead, key);
      rc != kErrorSuccess)
    return rc == kErrorFileNotFound ? kErrorServiceDoesNotExist : rc;
  ServiceRecord record;
  record.name = std::wstring(name);
  // Fallbacks for the optional DWORDs are normal for ErrorControl and unmarked for DeleteFlag.
  const uint32_t normal = kServiceErrorNormal, not_marked = 0;
  uint32_t marked = 0;
  // Checking stops at the first bad value and keeps its detail. DisplayName, Description and
  // ObjectName may be missing, but ImagePath, Type and Start may not.
  if (!ReadText(key, name, L"ImagePath", true, &record.image_path, detail) ||
      !ReadText(key, name, L"DisplayName", false, &record.display_name, detail) ||
      !ReadText(key, name, L"Description", false, &record.description, detail) ||
      !ReadText(key, name, L"ObjectName", false, &record.object_name, detail) ||
      !ReadDword(key, name, L"Type", nullptr, &record.service_type, detail) ||
      !ReadDword(key, name, L"Start", nullptr, &record.start_type, detail) ||
      !ReadDword(key, name, L"ErrorControl", &normal, &record.error_control, detail) ||
      !ReadDword(key, name, L"DeleteFlag", &not_marked, &marked, detail))
    return kErrorBadDatabase;
  if (record.image_path.empty()) {
    *detail = Damaged(name, L"ImagePath", L"is empty");
    return kErrorBadDatabase;
  }
  // Only own-process services are accepted, and any other type counts as damage.
  if (record.service_type != kServiceWin32OwnProcess) {
    *detail = Damaged(name, L"Type", L"is " + std::to_wstring(record.service_type) +
                                         L"; only 16 (a service in its own process) runs here");
    return kErrorBadDatabase;
  }
  // Start types run from 0 to kServiceDisabled, and anything above is damage.
  if (record.start_type > kServiceDisabled) {
    *detail = Damaged(name, L"Start", L"is " + std::to_wstring(record.start_type) + L", not 0 to 4");
    return kErrorBadDatabase;
  }
  record.delete_pending = marked != 0;

  uint32_t type = 0;
  std::vector<uint8_t> data;
  // Dependencies are optional. A value that cannot be read leaves the list empty, while a readable
  // one of the wrong type is damage.
  if (key.QueryValue(L"DependOnService", &type, &data) == kErrorSuccess) {
    if (type != registry::kRegMultiSz) {
      *detail = Damaged(name, L"DependOnService", L"is not a REG_MULTI_SZ");
      return kErrorBadDatabase;
    }
    record.dependencies = registry::DecodeMultiString(data);
  }
  if (key.QueryValue(L"FailureActions", &type, &data) == kErrorSuccess) {
    if (type != registry::kRegBinary || !DecodeFailureActions(data, &record.failure_actions)) {
      *detail = Damaged(name, L"FailureActions",
                        L"is not a failure-actions record (" + std::to_wstring(data.size()) + L" bytes)");
      return kErrorBadDatabase;
    }
    // The reboot message and command are read only when a FailureActions block exists.
    if (!ReadText(key, name, L"RebootMessage", false, &record.failure_actions.reboot_message, detail) ||
        !ReadText(key, name, L"FailureCommand", false, &record.failure_actions.command, detail))
      return kErrorBadDatabase;
  }
  *out = std::move(record);
  return kErrorSuccess;
}

uint32_t CreateServiceRecord(std::wstring_view name, std::wstring_view display_name, const ServiceConfig& config) {
  Key key;
  bool created = false;
  if (const uint32_t rc = Key::Create(Hive::kLocalMachine, ServiceKeyPath(name), registry::kKeyAllAccess, key, &created);
      rc != kErrorSuccess)
    return rc;
  // An existing key is never overwritten. It reports marked-for-delete when DeleteFlag is set, and
  // otherwise that the service exists.
  if (!created) {
    uint32_t marked = 0;
    return key.GetDword(L"DeleteFlag", &marked) == kErrorSuccess && marked != 0 ? kErrorServiceMarkedForDelete
                                                                               : kErrorServiceExists;
  }
  // Type goes last: a record is whole once its type is there, and a reader
  // that comes between finds it "missing a value" rather than half-made.
  uint32_t rc = key.SetString(L"ImagePath", config.binary_path, registry::kRegExpandSz);
  if (rc == kErrorSuccess && !display_name.empty()) rc = key.SetString(L"DisplayName", display_name);
  if (rc == kErrorSuccess) rc = key.SetDword(L"ErrorControl", config.error_control);
  if (rc == kErrorSuccess) rc = key.SetDword(L"Start", config.start_type);
  // An empty account is stored as LocalSystem.
  if (rc == kErrorSuccess) rc = key.SetString(L"ObjectName", config.account.empty() ? L"LocalSystem" : config.account);
  if (rc == kErrorSuccess && !config.dependencies.empty()) rc = key.SetMultiString(L"DependOnService", config.dependencies);
  if (rc == kErrorSuccess) rc = key.SetDword(L"Type", config.service_type);
  // After any failed write the partly written key is removed again and the first error is
  // returned. Whether that removal succeeds does not change the result.
  if (rc != kErrorSuccess) {
    key.Close();
    Key parent;
    if (Key::Open(Hive::kLocalMachine, kServicesKey, registry::kKeyAllAccess, parent) == kErrorSuccess)
      parent.DeleteTree(name);
  }
  return rc;
}

namespace {
uint32_t OpenForWrite(std::wstring_view name, Key& key) {
  const uint32_t rc = Key::Open(Hive::kLocalMachine, ServiceKeyPath(name), registry::kKeyAllAccess, key);
  return rc == kErrorFileNotFound ? kErrorServiceDoesNotExist : rc;
}
}  // namespace

uint32_t WriteDescription(std::wstring_view name, std::wstring_view description) {
  Key key;
  if (const uint32_t rc = OpenForWrite(name, key); rc != kErrorSuccess) return rc;
  return key.SetString(L"Description", description);
}

uint32_t WriteFailureActions(std::wstring_view name, const FailureActions& actions) {
  Key key;
  if (const uint32_t rc = OpenForWrite(name, key); rc != kErrorSuccess) return rc;
  const std::vector<uint8_t> bytes = EncodeFailureActions(actions);
  uint32_t rc = key.SetValue(L"FailureActions", registry::kRegBinary, bytes);
  if (rc == kErrorSuccess) {
    // An empty message deletes the value instead of storing empty text, and the delete's own
    // result is not checked.
    rc = actions.reboot_message.empty() ? (key.DeleteValue(L"RebootMessage"), kErrorSuccess)
                                        : key.SetString(L"RebootMessage", actions.reboot_message);
  }
  if (rc == kErrorSuccess) {
    rc = actions.command.empty() ? (key.DeleteValue(L"FailureCommand"), kErrorSuccess)
                                 : key.SetString(L"FailureCommand", actions.command);
  }
  return rc;
}

// Only sets DeleteFlag and leaves the key in place; DeleteServiceRecord removes the key.
uint32_t MarkServiceForDelete(std::wstring_view name) {
  Key key;
  if (const uint32_t rc = OpenForWrite(name, key); rc != kErrorSuccess) return rc;
  return key.SetDword(L"DeleteFlag", 1);
}

uint32_t DeleteServiceRecord(std::wstring_view name) {
  Key parent;
  if (const uint32_t rc = Key::Open(Hive::kLocalMachine, kServicesKey, registry::kKeyAllAccess, parent);
      rc != kErrorSuccess)
    return rc;
  const uint32_t rc = parent.DeleteTree(name);
  return rc == kErrorFileNotFound ? kErrorServiceDoesNotExist : rc;
}

uint32_t ListServiceNames(std::vector<std::wstring>* names) {
  names->clear();
  Key parent;
  const uint32_t rc = Key::Open(Hive::kLocalMachine, kServicesKey, registry::kKeyRead, parent);
  // When there is no services key at all, the result is an empty list, not an error.
  if (rc == kErrorFileNotFound) return kErrorSuccess;
  if (rc != kErrorSuccess) return rc;
  std::wstring name;
  // Enumeration stops at the first index that fails.
  for (uint32_t i = 0; parent.EnumKey(i, &name) == kErrorSuccess; ++i) names->push_back(name);
  return kErrorSuccess;
}

uint32_t AppendStatus(std::wstring_view name, const ServiceStatus& status, std::wstring_view session,
                      uint64_t* sequence) {
  Key key;
  const std::wstring path = ServiceKeyPath(name) + L"\\" + std::wstring(kStatusSubkey);
  // The service's key must exist: a status never brings back a deleted one.
  Key service;
  if (const uint32_t rc = OpenForWrite(name, service); rc != kErrorSuccess) return rc;
  if (const uint32_t rc = Key::Create(service, kStatusSubkey, registry::kKeyAllAccess, key); rc != kErrorSuccess)
    return rc;
  uint32_t type = 0;
  std::vector<uint8_t> history;
  // A missing, mistyped or misaligned history starts over empty, so the next entry gets sequence
  // 1.
  if (key.QueryValue(L"History", &type, &history) != kErrorSuccess || type != registry::kRegBinary ||
      history.size() % kEntryBytes != 0)
    history.clear();
  uint64_t next = 1;
  if (!history.empty()) {
    const uint8_t* last = history.data() + history.size() - kEntryBytes;
    // The sequence continues from the last entry, stored low word first, e.g. 41 gives 42.
    next = (static_cast<uint64_t>(GetU32(last + 4)) << 32 | GetU32(last)) + 1;
  }
  // Keeps only the newest kStatusHistoryLength - 1 entries before appending, so the history never
  // holds more than kStatusHistoryLength.
  if (history.size() >= kStatusHistoryLength * kEntryBytes)
    history.erase(history.begin(), history.begin() + static_cast<long>(history.size() - (kStatusHistoryLength - 1) * kEntryBytes));
  PutU32(history, static_cast<uint32_t>(next));
  PutU32(history, static_cast<uint32_t>(next >> 32));
  for (size_t i = 0; i < kStatusFields; ++i) PutU32(history, Fields(status)[i]);
  // The session is written before the history, so a failed session write leaves the old history
  // unchanged.
  if (const uint32_t rc = key.SetString(L"Session", session); rc != kErrorSuccess) return rc;
  if (const uint32_t rc = key.SetValue(L"History", registry::kRegBinary, history); rc != kErrorSuccess) return rc;
  if (sequence != nullptr) *sequence = next;
  return kErrorSuccess;
}

uint32_t ReadStatusHistory(std::wstring_view name, std::vector<StatusEntry>* history, std::wstring* session) {
  history->clear();
  if (session != nullptr) session->clear();
  Key service;
  if (const uint32_t rc = Key::Open(Hive::kLocalMachine, ServiceKeyPath(name), registry::kKeyRead, service);
      rc != kErrorSuccess)
    return rc == kErrorFileNotFound ? kErrorServiceDoesNotExist : rc;
  Key key;
  // No Status subkey means no reports yet, which gives an empty history and success.
  if (Key::Open(service, kStatusSubkey, registry::kKeyRead, key) != kErrorSuccess) return kErrorSuccess;
  uint32_t type = 0;
  std::vector<uint8_t> data;
  // A mistyped or misaligned history reads as empty rather than failing.
  if (key.QueryValue(L"History", &type, &data) == kErrorSuccess && type == registry::kRegBinary &&
      data.size() % kEntryBytes == 0) {
    for (size_t at = 0; at < data.size(); at += kEntryBytes) {
      StatusEntry entry;
      entry.sequence = static_cast<uint64_t>(GetU32(data.data() + at + 4)) << 32 | GetU32(data.data() + at);
      for (size_t i = 0; i < kStatusFields; ++i) Fields(entry.status)[i] = GetU32(data.data() + at + 8 + 4 * i);
      history->push_back(entry);
    }
  }
  // The result of reading the session is ignored.
  if (session != nullptr) key.GetString(L"Session", session);
  return kErrorSuccess;
}

// Always yields at least one field: an empty text gives one empty field, and "a\t\tb" gives a, an
// empty field, then b.
std::vector<std::string> SplitManagerFields(std::string_view text) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = text.find('\t', start);
    fields.emplace_back(text.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

// Nine decimal numbers separated by single spaces, in field order.
std::string FormatStatus(const ServiceStatus& status) {
  std::string text;
  for (size_t i = 0; i < kStatusFields; ++i) {
    if (i != 0) text += ' ';
    text += std::to_string(Fields(status)[i]);
  }
  return text;
}

// Spaces before each number are skipped and text after the ninth number is ignored. On failure
// status is left unchanged.
bool ParseStatus(std::string_view text, ServiceStatus* status) {
  ServiceStatus parsed;
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (size_t i = 0; i < kStatusFields; ++i) {
    while (p < end && *p == ' ') ++p;
    // from_chars rejects signs, non-digits and values beyond uint32_t, and each of these fails the
    // parse.
    const auto [next, ec] = std::from_chars(p, end, Fields(parsed)[i]);
    if (ec != std::errc()) return false;
    p = next;
  }
  *status = parsed;
  return true;
}

}  // namespace platform::service
