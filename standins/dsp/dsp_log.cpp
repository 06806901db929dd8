/*
 * Keeps the host's log callback and level in two atomics that any thread may change. Log first
 * checks LogEnabled, then formats into a 512-byte stack buffer. Only when the text does not fit
 * does it format again, from a va_copy, into a heap string of the exact size. Either way the text
 * is then handed to the callback.
 */
#include "dsp_log.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace dsp {
namespace {

std::atomic<NvxLogCallback> g_callback{nullptr};
std::atomic<int> g_level{kInfo};

}  // namespace

void SetLogCallback(NvxLogCallback callback) noexcept { g_callback.store(callback); }

void SetLogLevel(int level) noexcept { g_level.store(level); }

// Severity 0 or below is never delivered, and a level of 0 lets nothing through. Without a
// callback every message is refused before any formatting is done.
bool LogEnabled(int severity) noexcept {
  return severity > 0 && severity <= g_level.load(std::memory_order_relaxed) &&
         g_callback.load(std::memory_order_relaxed) != nullptr;
}

void Log(int severity, const char* format, ...) noexcept {
  if (!LogEnabled(severity)) return;
  NvxLogCallback callback = g_callback.load();
  if (callback == nullptr) return;
  char small[512];
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // vsnprintf returns the full length the message needs, not what fit. A 600-character message
  // returns 600, fails the check below and takes the heap path.
  const int needed = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (needed < 0) {
    va_end(copy);
    return;
  }
  if (static_cast<size_t>(needed) < sizeof small) {
    va_end(copy);
    callback(severity, small);
    return;
  }
  try {
    std::string text(static_cast<size_t>(needed) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, copy);
    va_end(copy);
    text.resize(static_cast<size_t>(needed));
    callback(severity, text.c_str());
  } catch (...) {
    va_end(copy);
    // Out of memory: the message is lost, the library goes on.
  }
}

}  // namespace dsp
