/*
 * Redirects the main logger into memory for the lifetime of a CapturedLog. The constructor saves
 * the appender list, maximum severity and published state, swaps in a private sink and publishes
 * the logger; the destructor puts all three back. The sink stores (severity, message) pairs under
 * its own mutex and signals a condition variable on every write. Lines, Contains, WaitFor and
 * Clear all read or change that list under the same mutex, so they may run while other threads
 * log.
 */
#include "common/logging/captured_log.h"

#include <condition_variable>
#include <mutex>

namespace arvix::logging {

class CapturedLog::Sink final : public Appender {
 public:
  void Write(const Record& record) override {
    {
      std::lock_guard lock(mutex_);
      // The message is copied into an owned string because the record's view points into storage
      // that lasts only for the logging statement.
      lines_.emplace_back(record.Severity(), std::wstring(record.Message()));
    }
    // Notifying after the lock is released lets a woken WaitFor take the mutex at once.
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::pair<int, std::wstring>> lines_;
};

CapturedLog::CapturedLog(int max_severity) : sink_(std::make_unique<Sink>()) {
  SharedLogger& logger = MainLoggerObject();
  // Recorded before PublishMainLogger(true) below, so the destructor can withdraw a logger that
  // was not published before the capture.
  was_published_ = Get(kMainLogger) != nullptr;
  saved_max_severity_ = logger.MaxSeverity();
  // ExchangeAppenders hands back the previous list, which the destructor swaps back in.
  saved_appenders_ = logger.ExchangeAppenders({sink_.get()});
  logger.SetMaxSeverity(max_severity);
  // Publishing comes last, so a logger that was unpublished starts receiving records only once the
  // sink and severity are in place.
  PublishMainLogger(true);
}

CapturedLog::~CapturedLog() {
  SharedLogger& logger = MainLoggerObject();
  // After the exchange no writer can be inside the sink: writes happen under
  // the logger's lock, which the exchange takes.
  logger.ExchangeAppenders(std::move(saved_appenders_));
  logger.SetMaxSeverity(saved_max_severity_);
  PublishMainLogger(was_published_);
}

std::vector<std::pair<int, std::wstring>> CapturedLog::Lines() const {
  std::lock_guard lock(sink_->mutex_);
  // Returns a copy, so the caller reads it without holding the sink's mutex.
  return sink_->lines_;
}

bool CapturedLog::Contains(std::wstring_view text) const {
  std::lock_guard lock(sink_->mutex_);
  for (const auto& line : sink_->lines_) {
    if (line.second.find(text) != std::wstring::npos) return true;
  }
  return false;
}

bool CapturedLog::WaitFor(std::wstring_view text, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(sink_->mutex_);
  // The predicate is checked before the first wait, so text captured earlier returns true at once;
  // each notify_all from Write makes it rescan every line, and at the timeout the predicate's last
  // result is returned.
  return sink_->changed_.wait_for(lock, timeout, [&] {
    for (const auto& line : sink_->lines_) {
      if (line.second.find(text) != std::wstring::npos) return true;
    }
    return false;
  });
}

void CapturedLog::Clear() {
  std::lock_guard lock(sink_->mutex_);
  sink_->lines_.clear();
}

}  // namespace arvix::logging
