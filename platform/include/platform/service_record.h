#pragma once
// What the service control manager stand-in records about services, shared
// by the client calls (platform/service_control.h) and the manager itself
// (standins/scm).
//
// Machine hive, as Windows records services:
//   SYSTEM\CurrentControlSet\Services\<name>
//     ImagePath (REG_EXPAND_SZ), DisplayName, Description, ObjectName (REG_SZ),
//     Type, Start, ErrorControl (REG_DWORD), DependOnService (REG_MULTI_SZ),
//     FailureActions (REG_BINARY, the SERVICE_FAILURE_ACTIONS layout that
//     Windows stores: reset period, two placeholders, action count, a
//     placeholder, then type and delay of each action, all 32-bit), with
//     RebootMessage and FailureCommand (REG_SZ) beside it; DeleteFlag
//     (REG_DWORD 1) once the service is marked for deletion; "Parameters" is
//     the service's own.
//   SYSTEM\CurrentControlSet\Services\<name>\Status
//     History (REG_BINARY): the last status changes, oldest first, each a
//     64-bit sequence number and the nine 32-bit fields of
//     SERVICE_STATUS_PROCESS; Session (REG_SZ): the token of the running
//     process's dispatcher connection. Written only by the manager; readers
//     follow it with a registry watch.
//
// All functions are thread-safe (each opens its own keys) and return
// Windows error codes.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/service_control.h"

namespace platform::service {

inline constexpr std::wstring_view kServicesKey = L"SYSTEM\\CurrentControlSet\\Services";

struct ServiceRecord {
  std::wstring name;  // as recorded (the key's name)
  std::wstring display_name;
  std::wstring description;
  std::wstring image_path;
  uint32_t service_type = kServiceWin32OwnProcess;
  uint32_t start_type = kServiceDemandStart;
  uint32_t error_control = kServiceErrorNormal;
  std::wstring object_name;
  std::vector<std::wstring> dependencies;
  FailureActions failure_actions;
  bool delete_pending = false;
};

std::wstring ServiceKeyPath(std::wstring_view name);

// 1060 when there is no record. 1009 (ERROR_BADDB) when a value the manager
// needs is missing, of the wrong type or malformed: `detail` then names the
// service and the value.
uint32_t ReadServiceRecord(std::wstring_view name, ServiceRecord* out, std::wstring* detail);
// Records a new service; 1073 when the key already exists (whoever created
// it), 1072 when the existing one is marked for deletion.
uint32_t CreateServiceRecord(std::wstring_view name, std::wstring_view display_name, const ServiceConfig& config);
uint32_t WriteDescription(std::wstring_view name, std::wstring_view description);
uint32_t WriteFailureActions(std::wstring_view name, const FailureActions& actions);
uint32_t MarkServiceForDelete(std::wstring_view name);
uint32_t DeleteServiceRecord(std::wstring_view name);
// Names of every recorded service.
uint32_t ListServiceNames(std::vector<std::wstring>* names);

std::vector<uint8_t> EncodeFailureActions(const FailureActions& actions);
// False when the bytes are not a whole failure-actions record.
bool DecodeFailureActions(std::span<const uint8_t> bytes, FailureActions* out);

struct StatusEntry {
  uint64_t sequence = 0;
  ServiceStatus status;
};
inline constexpr size_t kStatusHistoryLength = 32;

// Appends a status change (keeping the last kStatusHistoryLength) and the
// session token; returns the entry's sequence number through `sequence`.
uint32_t AppendStatus(std::wstring_view name, const ServiceStatus& status, std::wstring_view session,
                      uint64_t* sequence = nullptr);
// The recorded changes, oldest first, and the session token. An empty
// history (never started) is not an error.
uint32_t ReadStatusHistory(std::wstring_view name, std::vector<StatusEntry>* history, std::wstring* session);

// Where the manager of the system root lives: <root>/scm with its socket
// scm.sock, its lock scm.lock and its log scm.log.
std::filesystem::path ManagerFolder();
inline constexpr const char* kManagerSocket = "scm.sock";

// Messages on the manager's socket (platform::wire::Header framing). A
// client sends one kManagerCommand per connection, a UTF-8 line of fields
// separated by tabs, and receives one kManagerReply: status = Windows error
// code, payload = text (a status as nine decimal numbers, or an error's
// detail). A service process's dispatcher keeps its connection: it sends
// "dispatch\t<session>" (answered with the service's name and start
// arguments, tab-separated), then kServiceStatus messages (payload: the
// nine numbers), and receives kServiceControl (status = control code),
// which it answers with kServiceControlDone once the handler returned.
enum ManagerMessage : uint32_t {
  kManagerCommand = 20,
  kManagerReply = 21,
  kServiceStatusReport = 22,
  kServiceControl = 23,
  kServiceControlDone = 24,
};

// The environment variable through which the manager hands a started
// service process the session of its dispatcher connection.
inline constexpr const char* kSessionVariable = "ARVIX_SCM_SESSION";

// The tab-separated fields of a command or an answer (at least one).
std::vector<std::string> SplitManagerFields(std::string_view text);

std::string FormatStatus(const ServiceStatus& status);
bool ParseStatus(std::string_view text, ServiceStatus* status);

}  // namespace platform::service
