#include "process/procloader/logger_slot.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace procloader {
namespace {

struct LoggerSlot {
  std::shared_mutex mutex;
  std::shared_ptr<Logger> logger;
};

LoggerSlot& Slot() {
  // Never destroyed: libraries may log from their threads while the
  // process ends.
  static LoggerSlot* slot = new LoggerSlot;
  return *slot;
}

std::atomic<LogSeverity> g_last_severity{0};

}  // namespace

void SetSlotLogger(std::shared_ptr<Logger> logger) {
  LoggerSlot& slot = Slot();
  std::unique_lock lock(slot.mutex);
  slot.logger = std::move(logger);
}

void SetLastLogSeverity(LogSeverity severity) noexcept { g_last_severity.store(severity); }

LogSeverity LastLogSeverity() noexcept { return g_last_severity.load(); }

extern "C" void go_log(int32_t severity, const char* text) noexcept {
  try {
    LoggerSlot& slot = Slot();
    std::shared_lock lock(slot.mutex);
    if (slot.logger == nullptr) return;
    // The library's text is only valid during this call.
    slot.logger->Log(severity, std::string(text != nullptr ? text : ""));
  } catch (...) {
    // An exception must not cross into the library's C code; the message is
    // lost instead.
  }
}

}  // namespace procloader
