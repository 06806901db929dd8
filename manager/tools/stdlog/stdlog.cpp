/*
 * Prefixes each line with the local date and time and adds a trailing newline when one is missing.
 * It writes the line to standard error under one mutex and flushes, so lines from several threads
 * stay whole.
 */
#include "tools/stdlog/stdlog.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace stdlog {

void Write(std::string_view line) {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string text = stamp;
  text += line;
  if (text.empty() || text.back() != '\n') text += '\n';
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace stdlog
