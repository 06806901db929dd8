/*
 * Attaches the process-wide appenders to the service's loggers. A command or a run first starts
 * the main logger with the console appender or the event-log appender. StartAsyncLogging then
 * creates the asynchronous appender once, copies the main logger's maximum severity into the
 * asynchronous logger and starts the appender's worker. The mutex serialises starting and
 * stopping, while the atomic pointer lets ProcessAsyncAppender read the appender without locking.
 */
#include "logging/log_start.h"

#include <atomic>
#include <mutex>

#include "logging/console_appender.h"
#include "logging/event_log_appender.h"
#include "logging/core.h"

namespace norvex::logging {
namespace {
std::mutex g_async_mutex;
std::atomic<AsyncAppender*> g_async{nullptr};
}  // namespace

void StartCommandLogging(int max_severity) { InitMainLogger(max_severity, &ConsoleAppender()); }

void StartMainLogging(int max_severity, bool event_log) {
  if (event_log) {
    InitMainLogger(max_severity, &EventAppender());
  } else {
    InitMainLogger(max_severity, &ConsoleAppender());
  }
}

void StartAsyncLogging(std::chrono::milliseconds period) {
  std::lock_guard lock(g_async_mutex);
  // Once an appender exists, the call returns before reading its arguments, so a later period or
  // severity is ignored.
  if (g_async.load() != nullptr) return;
  // Lives until exit: audio threads may still write while the process ends.
  auto* appender = new AsyncAppender;
  // The maximum is copied once as a number, so later changes to the main logger do not reach the
  // asynchronous logger; with no main logger published it is kInfo (4).
  const Logger* main = Get(kMainLogger);
  InitAsyncLogger(main != nullptr ? main->MaxSeverity() : static_cast<int>(LogSeverity::kInfo),
                  *appender);
  // The pointer is stored only after the worker has started, so ProcessAsyncAppender never returns
  // an unstarted appender.
  appender->Start(period);
  g_async.store(appender);
}

void StopAsyncLogging() {
  std::lock_guard lock(g_async_mutex);
  // The appender is stopped but neither deleted nor cleared, so ProcessAsyncAppender still returns
  // it after this.
  if (AsyncAppender* appender = g_async.load()) appender->Stop();
}

AsyncAppender* ProcessAsyncAppender() noexcept { return g_async.load(); }

}  // namespace norvex::logging
