#pragma once
// Test support for both programs' logs: redirects the main logger into
// memory for a while.
#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/logging/logger.h"

namespace arvix::logging {

// While it lives, the main logger writes into memory instead of its
// appenders, with the given maximum severity (everything by default);
// destruction restores the appenders, the maximum severity and whether the
// main logger existed. Records that the service's asynchronous worker
// replays reach the capture too. Captures do not nest. Lines() and WaitFor()
// may be called from any thread.
class CapturedLog {
 public:
  explicit CapturedLog(int max_severity = std::numeric_limits<int>::max());
  // A program's own severity scale, given as its enumeration.
  template <typename E>
    requires std::is_enum_v<E>
  explicit CapturedLog(E max_severity) : CapturedLog(static_cast<int>(max_severity)) {}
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

}  // namespace arvix::logging
