#include "platform/trace.h"

#include <windows.h>
#include <evntprov.h>

#include <optional>
#include <string>
#include <utility>

#include "platform/guid.h"
#include "platform/text.h"

// The toolchain has no TraceLoggingProvider.h, so events are written as
// string events of a provider registered with EventRegister: a session sees
// the provider's GUID, each event's level and keyword, and the text.

namespace platform {
namespace {

void NTAPI EnableNotification(LPCGUID, ULONG is_enabled, UCHAR level, ULONGLONG match_any, ULONGLONG,
                              PEVENT_FILTER_DESCRIPTOR, PVOID context) {
  auto* provider = static_cast<TraceProvider*>(context);
  // EVENT_CONTROL_CODE_CAPTURE_STATE (2) changes nothing.
  if (is_enabled == 2) return;
  // A session that gives no keywords wants every event.
  provider->OnEtwEnable(is_enabled != 0, level, match_any == 0 ? ~ULONGLONG{0} : match_any);
}

const wchar_t* OpcodeName(TraceOpcode opcode) {
  switch (opcode) {
    case TraceOpcode::kStart:
      return L"start";
    case TraceOpcode::kStop:
      return L"stop";
    case TraceOpcode::kInfo:
      break;
  }
  return L"info";
}

}  // namespace

TraceProvider::TraceProvider(std::string name, std::string guid) : name_(std::move(name)), guid_(std::move(guid)) {}

TraceProvider::~TraceProvider() { Unregister(); }

bool TraceProvider::Register(EnableCallback on_enable) {
  std::optional<platform::Guid> id = ParseGuid(FromUtf8(guid_));
  if (!id) return false;
  GUID provider_id{id->data1, id->data2, id->data3, {}};
  for (int i = 0; i < 8; ++i) provider_id.Data4[i] = id->data4[i];
  {
    std::lock_guard lock(mutex_);
    if (registered_) return false;
    registered_ = true;
    on_enable_ = std::move(on_enable);
  }
  // A session that already runs calls the notification from inside
  // EventRegister, so the mutex is not held across it.
  REGHANDLE handle = 0;
  const ULONG rc = ::EventRegister(&provider_id, EnableNotification, this, &handle);
  {
    std::lock_guard lock(mutex_);
    if (rc != ERROR_SUCCESS) {
      registered_ = false;
      return false;
    }
    etw_handle_ = handle;
  }
  // Tell the caller the state at registration, as on Linux; a session
  // enabling the provider later is told through the same callback.
  const unsigned limit = level_limit_.load();
  if (on_enable_) on_enable_(limit != 0, static_cast<std::uint8_t>(limit == 0 ? 0 : limit - 1), keywords_.load());
  return true;
}

void TraceProvider::OnEtwEnable(bool enabled, std::uint8_t level, std::uint64_t keywords) noexcept {
  keywords_.store(enabled ? keywords : 0, std::memory_order_relaxed);
  level_limit_.store(enabled ? unsigned{level} + 1 : 0, std::memory_order_relaxed);
  try {
    if (on_enable_) on_enable_(enabled, enabled ? level : 0, enabled ? keywords : 0);
  } catch (...) {
  }
}

void TraceProvider::Unregister() {
  REGHANDLE handle = 0;
  {
    std::lock_guard lock(mutex_);
    registered_ = false;
    handle = std::exchange(etw_handle_, 0);
    level_limit_.store(0, std::memory_order_relaxed);
    keywords_.store(0, std::memory_order_relaxed);
  }
  if (handle != 0) ::EventUnregister(handle);
}

bool TraceProvider::IsRegistered() const {
  std::lock_guard lock(mutex_);
  return registered_;
}

void TraceProvider::CloseFile() {}

std::uint64_t TraceProvider::NewActivityId() noexcept {
  return next_activity_.fetch_add(1, std::memory_order_relaxed);
}

void TraceProvider::Write(const char* event_name, std::uint8_t level, std::uint64_t keyword, TraceOpcode opcode,
                          std::uint64_t activity_id, std::initializer_list<TraceField> fields) noexcept {
  if (!IsEnabled(level, keyword)) return;
  try {
    std::wstring text = FromUtf8(event_name);
    text += L" opcode=";
    text += OpcodeName(opcode);
    if (activity_id != 0) text += L" activity=" + std::to_wstring(activity_id);
    for (const TraceField& field : fields) {
      text += L' ';
      text += FromUtf8(field.name);
      text += L'=';
      text += field.is_text ? std::wstring(field.text) : std::to_wstring(field.number);
    }
    std::lock_guard lock(mutex_);
    if (etw_handle_ != 0) ::EventWriteString(etw_handle_, level, keyword, text.c_str());
  } catch (...) {
    // Out of memory: the event is lost.
  }
}

}  // namespace platform
