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
// Record::kMessageCapacity and keeps it whole (see Record). The message is
// only built when the logger exists and admits the severity. Records for a logger that has not been started are dropped.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "logging/core.h"
#include "logging/severity.h"
#include "logging/thread_name.h"

#define NLOG_INSTANCE(instance, severity)                                                         \
  if (::arvix::logging::Logger* nlog_logger_ = ::arvix::logging::Get(instance);                 \
      nlog_logger_ == nullptr || !nlog_logger_->CheckSeverity(static_cast<int>(severity))) {   \
  } else                                                                                        \
    *nlog_logger_ += ::arvix::logging::Record(static_cast<int>(severity), __func__, __LINE__,  \
                                              __FILE__, instance)                               \
                         .ref()

#define NLOG(severity) NLOG_INSTANCE(::norvex::logging::kMainLogger, severity)
#define NLOG_ASYNC(severity) NLOG_INSTANCE(::norvex::logging::kAsyncLogger, severity)

// CapturedLog, the test capture of the main logger, comes with the shared
// core (logging/core.h).
