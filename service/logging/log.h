#pragma once
// Writing to the service's loggers.
//
//   NLOG(norvex::LogSeverity::kInfo) << L"text " << 42;    // main logger
//   NLOG_ASYNC(norvex::LogSeverity::kVerb) << L"text";      // asynchronous logger
//
// NLOG writes through the main logger (console or event log) on the calling
// thread. NLOG_ASYNC is for the audio threads: it copies the record into a
// lock-free ring and returns at once; a worker writes it to the main logger
// within one period. NLOG_ASYNC never allocates while building the message
// and cuts a long one visibly; NLOG allocates only for a message longer than
// Record::kMessageCapacity and keeps it whole (see Record). The message is only built when the logger exists and admits the
// severity. Records for a logger that has not been started are dropped.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "logging/logger.h"
#include "logging/record.h"
#include "logging/severity.h"
#include "logging/thread_name.h"

#define NLOG_INSTANCE(instance, severity)                                                         \
  if (::norvex::logging::Logger* nlog_logger_ = ::norvex::logging::Get(instance);                 \
      nlog_logger_ == nullptr || !nlog_logger_->CheckSeverity(static_cast<int>(severity))) {     \
  } else                                                                                          \
    *nlog_logger_ += ::norvex::logging::Record((severity), __func__, __LINE__, __FILE__, instance) \
                         .ref()

#define NLOG(severity) NLOG_INSTANCE(::norvex::logging::kMainLogger, severity)
#define NLOG_ASYNC(severity) NLOG_INSTANCE(::norvex::logging::kAsyncLogger, severity)

namespace norvex::logging {

// Test support. While it lives, the main logger writes into memory instead of
// its appenders, with the given maximum severity (everything by default);
// destruction restores the appenders, the maximum severity and whether the
// main logger existed. Records that the asynchronous worker replays reach
// the capture too. Captures do not nest. Lines() and WaitFor() may be called
// from any thread.
class CapturedLog {
 public:
  explicit CapturedLog(LogSeverity max_severity = LogSeverity::kDebug);
  ~CapturedLog();
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  // (severity number, message) of every record written so far, in order.
  std::vector<std::pair<int, std::wstring>> Lines() const;
  // True when some captured message contains `text`.
  bool Contains(std::wstring_view text) const;
  // Waits until a message containing `text` has been captured; false when
  // `timeout` passes first.
  bool WaitFor(std::wstring_view text, std::chrono::milliseconds timeout) const;
  void Clear();

 private:
  class Sink;
  std::unique_ptr<Sink> sink_;
  std::vector<Appender*> saved_appenders_;
  int saved_max_severity_;
  bool was_published_;
};

}  // namespace norvex::logging
