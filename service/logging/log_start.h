#pragma once
// Starting and stopping the service's loggers (called by the process entry
// on its run thread; not meant to race with each other).
#include <chrono>

#include "logging/async_appender.h"

namespace norvex::logging {

// Logging for a command (install driver, add or remove a device): the main
// logger with the colour console appender and the given maximum severity.
void StartCommandLogging(int max_severity);

// First step of a run: the main logger with the event-log appender when
// `event_log` is set, otherwise with the colour console appender.
void StartMainLogging(int max_severity, bool event_log);

inline constexpr std::chrono::milliseconds kAsyncLoggerPeriod{10};

// Second step of a run: the asynchronous logger (instance 1) with the main
// logger's current maximum severity and its worker. Once per process; later
// calls change nothing. Records written with NLOG_ASYNC before this are
// dropped.
void StartAsyncLogging(std::chrono::milliseconds period = kAsyncLoggerPeriod);

// End of a run: the worker drains the ring a last time and ends. Records
// written with NLOG_ASYNC afterwards are queued but no longer written.
void StopAsyncLogging();

// The asynchronous logger's appender, or nullptr before StartAsyncLogging.
AsyncAppender* ProcessAsyncAppender() noexcept;

}  // namespace norvex::logging
