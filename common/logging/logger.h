#pragma once
// Numbered logger instances, each with a maximum severity and appenders: the
// logging core that both programs build their severity scales on. The core
// knows severities only as numbers (smaller is more important, a record
// passes when its number is at most the logger's maximum); each program
// names its own scale.
//
// Instance 0 is the main logger: any thread writes to it, its appenders are
// called under the logger's lock, and they may be replaced while the process
// runs (tests capture it). Instance 1 is the asynchronous logger: it has a
// single appender fixed when it is created and takes no lock, so an audio
// thread never waits in it. A logger that has not been created yet drops
// every record written to it. Loggers, once created, live until the process
// ends; appenders handed to them must outlive their use.
#include <atomic>
#include <mutex>
#include <vector>

#include "common/logging/record.h"

namespace arvix::logging {

// Receives records that passed a logger's severity test.
class Appender {
 public:
  virtual ~Appender() = default;
  virtual void Write(const Record& record) = 0;
};

class Logger {
 public:
  explicit Logger(int max_severity) noexcept : max_severity_(max_severity) {}
  virtual ~Logger() = default;
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  int MaxSeverity() const noexcept { return max_severity_.load(std::memory_order_relaxed); }
  void SetMaxSeverity(int max_severity) noexcept {
    max_severity_.store(max_severity, std::memory_order_relaxed);
  }
  bool CheckSeverity(int severity) const noexcept { return severity <= MaxSeverity(); }

  // Passes the record to the appenders when its severity is admitted.
  virtual void Write(const Record& record) = 0;
  void operator+=(const Record& record) { Write(record); }

 private:
  std::atomic<int> max_severity_;
};

// The main logger's kind: a list of appenders behind a lock.
class SharedLogger final : public Logger {
 public:
  using Logger::Logger;
  // Adds the appender unless it is already there.
  void AddAppender(Appender* appender);
  void RemoveAppender(Appender* appender);
  // Swaps the whole appender list (used to redirect the logger for a while).
  std::vector<Appender*> ExchangeAppenders(std::vector<Appender*> appenders);
  void Write(const Record& record) override;

 private:
  std::mutex mutex_;
  std::vector<Appender*> appenders_;
};

// The asynchronous logger's kind: one appender, no lock.
class DirectLogger final : public Logger {
 public:
  DirectLogger(int max_severity, Appender& appender) noexcept
      : Logger(max_severity), appender_(appender) {}
  void Write(const Record& record) override;

 private:
  Appender& appender_;
};

namespace detail {
inline std::atomic<Logger*> g_loggers[kLoggerInstances] = {};
}  // namespace detail

// The logger with this number, or nullptr while it does not exist.
inline Logger* Get(int instance) noexcept {
  if (instance < 0 || instance >= kLoggerInstances) return nullptr;
  return detail::g_loggers[instance].load(std::memory_order_acquire);
}

// The main logger object, whether or not it has been published yet; records
// written with NLOG reach it only after InitMainLogger.
SharedLogger& MainLoggerObject();

// Creates the main logger on first use with `max_severity` and adds
// `appender` once (nullptr adds nothing). Later calls keep the maximum
// severity of the first and only add the appender.
SharedLogger& InitMainLogger(int max_severity, Appender* appender);

// Makes instance 1 a lock-free logger over `appender`, once per process.
// Returns false (and changes nothing) when it already exists.
bool InitAsyncLogger(int max_severity, Appender& appender);

// Test support: publishes or withdraws the main logger without creating a
// new object. Withdrawn, NLOG writes nothing.
void PublishMainLogger(bool published) noexcept;

}  // namespace arvix::logging
