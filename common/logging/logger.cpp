/*
 * Implements the two logger kinds and the process-wide registry. The main SharedLogger is one
 * object created on first use and stored in slot 0 of g_loggers by InitMainLogger or
 * PublishMainLogger; InitAsyncLogger creates the DirectLogger for slot 1 at most once.
 * SharedLogger calls its appenders while holding its mutex, so AddAppender, RemoveAppender and
 * ExchangeAppenders wait for any write in progress. DirectLogger calls its single appender with no
 * lock.
 */
#include "common/logging/logger.h"

#include <algorithm>

namespace arvix::logging {

void SharedLogger::AddAppender(Appender* appender) {
  if (appender == nullptr) return;
  std::lock_guard lock(mutex_);
  // An appender already in the list is not added again, so a repeated InitMainLogger with the same
  // appender does not write each record twice.
  if (std::find(appenders_.begin(), appenders_.end(), appender) == appenders_.end()) {
    appenders_.push_back(appender);
  }
}

void SharedLogger::RemoveAppender(Appender* appender) {
  std::lock_guard lock(mutex_);
  // Removes every occurrence; an appender not in the list leaves it unchanged.
  appenders_.erase(std::remove(appenders_.begin(), appenders_.end(), appender), appenders_.end());
}

std::vector<Appender*> SharedLogger::ExchangeAppenders(std::vector<Appender*> appenders) {
  std::lock_guard lock(mutex_);
  appenders_.swap(appenders);
  return appenders;
}

void SharedLogger::Write(const Record& record) {
  // The severity test runs before the lock, so a rejected record takes no lock.
  if (!CheckSeverity(record.Severity())) return;
  std::lock_guard lock(mutex_);
  for (Appender* appender : appenders_) appender->Write(record);
}

void DirectLogger::Write(const Record& record) {
  if (!CheckSeverity(record.Severity())) return;
  appender_.Write(record);
}

SharedLogger& MainLoggerObject() {
  // Never destroyed: threads may still log while static objects go away.
  static SharedLogger* logger = new SharedLogger(kDefaultMaxSeverity);
  return *logger;
}

SharedLogger& InitMainLogger(int max_severity, Appender* appender) {
  static std::once_flag created;
  SharedLogger& logger = MainLoggerObject();
  // Only the first call sets the maximum severity; later calls just add their appender.
  std::call_once(created, [&] { logger.SetMaxSeverity(max_severity); });
  logger.AddAppender(appender);
  // The release store pairs with the acquire load in Get, so a thread that sees the pointer also
  // sees the logger fully built.
  detail::g_loggers[kMainLogger].store(&logger, std::memory_order_release);
  return logger;
}

bool InitAsyncLogger(int max_severity, Appender& appender) {
  static std::mutex mutex;
  // The mutex makes the existence check and the store one step, so two concurrent callers cannot
  // both create a logger.
  std::lock_guard lock(mutex);
  if (Get(kAsyncLogger) != nullptr) return false;
  auto* logger = new DirectLogger(max_severity, appender);  // lives until exit
  detail::g_loggers[kAsyncLogger].store(logger, std::memory_order_release);
  return true;
}

void PublishMainLogger(bool published) noexcept {
  detail::g_loggers[kMainLogger].store(published ? &MainLoggerObject() : nullptr,
                                       std::memory_order_release);
}

}  // namespace arvix::logging
