/*
 * Registers a named source with the local event log and writes one-string reports through it,
 * deregistering on Close or destruction. A source whose registration failed, and a moved-from
 * source, are closed, and Report on them does nothing. EventTypeName gives the lowercase name of a
 * type.
 */
#include "platform/event_log.h"

#include <windows.h>

#include <string>
#include <utility>

#include "platform/text.h"

namespace platform {

// kInformation, and any value outside the enum, gives "information".
const char* EventTypeName(EventType type) noexcept {
  switch (type) {
    case EventType::kError:
      return "error";
    case EventType::kWarning:
      return "warning";
    case EventType::kInformation:
      break;
  }
  return "information";
}

EventLogSource::EventLogSource(std::wstring_view source_name) : source_(ToUtf8(source_name)) {
  const std::wstring name(source_name);
  handle_ = ::RegisterEventSourceW(nullptr, name.c_str());
  // open_ records whether registration succeeded; Report checks only this flag.
  open_ = handle_ != nullptr;
}

EventLogSource::EventLogSource(EventLogSource&& other) noexcept
    : open_(std::exchange(other.open_, false)),
      source_(std::move(other.source_)),
      handle_(std::exchange(other.handle_, nullptr)) {}

EventLogSource& EventLogSource::operator=(EventLogSource&& other) noexcept {
  if (this != &other) {
    Close();
    open_ = std::exchange(other.open_, false);
    source_ = std::move(other.source_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

EventLogSource::~EventLogSource() { Close(); }

// Close can run more than once: later calls find a null handle and only clear the flag.
void EventLogSource::Close() noexcept {
  if (handle_ != nullptr) ::DeregisterEventSource(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
  open_ = false;
}

void EventLogSource::Report(EventType type, std::uint16_t category, std::uint32_t event_id,
                            std::wstring_view text) const noexcept {
  if (!open_) return;
  try {
    std::wstring body(text);
    // Only one trailing newline is dropped, so "a\n\n" is reported as "a\n".
    if (!body.empty() && body.back() == L'\n') body.pop_back();
    const wchar_t* strings[] = {body.c_str()};
    ::ReportEventW(static_cast<HANDLE>(handle_), static_cast<WORD>(type), category, event_id, nullptr, 1, 0,
                   strings, nullptr);
  } catch (...) {
    // Out of memory while copying: the report is lost.
  }
}

}  // namespace platform
