#pragma once
// Every registry key and value through which the service and the manager
// share their configuration. The values are the contract between the two
// programs; neither holds anything of the other in memory.
//
//   HKEY_LOCAL_MACHINE\SOFTWARE\NORVEX                            product key only
//   HKEY_LOCAL_MACHINE\SOFTWARE\NORVEX\Arvix.drv                  the two subkeys below
//   HKEY_LOCAL_MACHINE\SOFTWARE\NORVEX\Arvix.drv\parameters       global parameters
//   HKEY_LOCAL_MACHINE\SOFTWARE\NORVEX\Arvix.drv\instances        one subkey per device,
//                                                                 named by its device key
//   HKEY_CURRENT_USER \SOFTWARE\NORVEX\Arvix.drv\parameters       the manager's per-user state
//
// The service names its product key "Arvix.drv"; the manager joins its
// product key "arvix" with ".drv". Registry key names compare without
// regard to case, so both reach the same keys; whichever program creates a
// key first fixes the letter case that is displayed.
//
// Texts are REG_SZ (UTF-16LE with a counted terminating NUL), numbers and
// flags REG_DWORD. Values marked encrypted hold the base64 text of
// common/secret_format.h, or plain text that readers use unchanged.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace arvix::layout {

// An ASCII name usable as narrow (UTF-8) and wide text alike, so that both
// programs spell every key and value from this one place.
template <size_t N>
struct Name {
  char narrow[N]{};
  wchar_t wide[N]{};
  consteval Name(const char (&text)[N]) {  // NOLINT: implicit on purpose
    for (size_t i = 0; i < N; ++i) {
      if (static_cast<unsigned char>(text[i]) > 0x7f) throw "registry names are ASCII";
      narrow[i] = text[i];
      wide[i] = static_cast<wchar_t>(text[i]);
    }
  }
  constexpr std::string_view Utf8() const { return {narrow, N - 1}; }
  constexpr std::wstring_view Wide() const { return {wide, N - 1}; }
  constexpr operator std::string_view() const { return Utf8(); }
  constexpr operator std::wstring_view() const { return Wide(); }
};

enum class Hive { kLocalMachine, kCurrentUser };

// ---- Keys -------------------------------------------------------------

inline constexpr Name kCompanyKeyPath = "SOFTWARE\\NORVEX";
// The service's product key name.
inline constexpr Name kServiceProductKey = "Arvix.drv";
// The manager's product key (its application description) and the suffix
// it appends.
inline constexpr Name kManagerProductKey = "arvix";
inline constexpr Name kProductKeySuffix = ".drv";
inline constexpr Name kParametersKey = "parameters";
inline constexpr Name kInstancesKey = "instances";

// Full paths as the service spells them (below kLocalMachine, and for the
// user parameters below kCurrentUser).
inline constexpr Name kProductPath = "SOFTWARE\\NORVEX\\Arvix.drv";
inline constexpr Name kParametersPath = "SOFTWARE\\NORVEX\\Arvix.drv\\parameters";
inline constexpr Name kInstancesPath = "SOFTWARE\\NORVEX\\Arvix.drv\\instances";

// Paths as the manager builds them from its product key:
// "SOFTWARE\NORVEX\" + product key + ".drv\instances" and so on.
std::wstring ManagerInstancesPath(std::wstring_view product_key);
std::wstring ManagerInstancePath(std::wstring_view product_key, std::wstring_view device_key);
std::wstring ManagerParametersPath(std::wstring_view product_key);

// The device key: a Plug and Play device instance identifier with every
// backslash written "#". It names the instance key and the device folder.
std::wstring DeviceKeyFromInstanceId(std::wstring_view instance_id);

// ---- Values -----------------------------------------------------------

inline constexpr Name kAdminPassword = "AdminPassword";
inline constexpr Name kSslCertificate = "SSLCertificate";
inline constexpr Name kSslPrivate = "SSLPrivate";
inline constexpr Name kGroups = "Groups";
inline constexpr Name kStartupCheckUpdate = "StartupCheckUpdate";
inline constexpr Name kName = "Name";
inline constexpr Name kHttpPort = "HttpPort";
inline constexpr Name kHttpsPort = "HttpsPort";
inline constexpr Name kSelectedGroups = "SelectedGroups";
inline constexpr Name kActiveGroups = "ActiveGroups";
inline constexpr Name kActiveSearch = "ActiveSearch";
inline constexpr Name kSearch = "Search";

// Environment variables through which the service hands the certificate
// paths to the processing library.
inline constexpr Name kSslCertificateEnvironment = "SSL_CERTIFICATE_PATH";
inline constexpr Name kSslPrivateEnvironment = "SSL_PRIVATE_PATH";

enum class ValueKind {
  kText,           // REG_SZ
  kEncryptedText,  // REG_SZ holding an encrypted secret (or plain text)
  kFlag,           // REG_DWORD 0 or 1; any non-zero reads as true
  kNumber,         // REG_DWORD
};

// How the service's reader treats a missing value: a missing required value
// ends the read of its key (later values keep their defaults); a missing
// optional one keeps its default and the read goes on.
enum class ServiceRead { kNotRead, kRequired, kOptional };

struct ValueSpec {
  std::wstring_view name;
  ValueKind kind;
  std::wstring_view default_text;  // for text kinds
  uint32_t default_number;         // for kFlag and kNumber
  ServiceRead service_read;
};

// Global parameters (kLocalMachine, kParametersPath), in the order the
// manager writes them. The service reads only kServiceGlobalValues.
inline constexpr ValueSpec kGlobalValues[] = {
    {kAdminPassword, ValueKind::kEncryptedText, L"", 0, ServiceRead::kRequired},
    {kSslCertificate, ValueKind::kText, L"", 0, ServiceRead::kRequired},
    {kSslPrivate, ValueKind::kText, L"", 0, ServiceRead::kRequired},
    {kGroups, ValueKind::kText, L"", 0, ServiceRead::kNotRead},
    {kStartupCheckUpdate, ValueKind::kFlag, L"", 1, ServiceRead::kNotRead},
};

// The global values the service reads, in its order. Each one missing at
// service start is created with the empty text.
inline constexpr std::wstring_view kServiceGlobalValues[] = {kSslCertificate, kSslPrivate, kAdminPassword};

// One device (kLocalMachine, kInstancesPath\<device key>), in the order the
// manager writes them (it never writes HttpsPort). The service reads Name,
// AdminPassword, HttpPort, HttpsPort in this order and never writes here.
inline constexpr ValueSpec kDeviceValues[] = {
    {kName, ValueKind::kText, L"", 0, ServiceRead::kRequired},
    {kAdminPassword, ValueKind::kEncryptedText, L"", 0, ServiceRead::kOptional},
    {kGroups, ValueKind::kText, L"", 0, ServiceRead::kNotRead},
    {kHttpPort, ValueKind::kNumber, L"", 0, ServiceRead::kRequired},
    {kHttpsPort, ValueKind::kNumber, L"", 0, ServiceRead::kRequired},
};

// The manager's per-user state (kCurrentUser, kParametersPath), in its
// reading and writing order.
inline constexpr ValueSpec kUserValues[] = {
    {kSelectedGroups, ValueKind::kText, L"", 0, ServiceRead::kNotRead},
    {kActiveGroups, ValueKind::kFlag, L"", 0, ServiceRead::kNotRead},
    {kActiveSearch, ValueKind::kFlag, L"", 0, ServiceRead::kNotRead},
    {kSearch, ValueKind::kText, L"", 0, ServiceRead::kNotRead},
};

// Looks a value up by name (exact spelling) in one of the tables above.
const ValueSpec* FindValue(std::span<const ValueSpec> table, std::wstring_view name);

// Every watch on these keys asks for name changes and value writes
// (REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET); the service adds
// REG_NOTIFY_THREAD_AGNOSTIC to it.
inline constexpr uint32_t kWatchFilter = 0x1 | 0x4;
inline constexpr uint32_t kNotifyThreadAgnostic = 0x10000000;

}  // namespace arvix::layout
