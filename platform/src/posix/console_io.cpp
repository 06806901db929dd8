/*
 * Writes UTF-8 or wide text to standard output or standard error, and tells whether such a stream
 * is a terminal. The wide overload converts to UTF-8 and reuses the byte writer.
 */
#include "platform/console_io.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/text.h"

namespace platform {

void WriteStd(StdStream stream, std::string_view utf8) noexcept {
  const int fd = stream == StdStream::kOut ? STDOUT_FILENO : STDERR_FILENO;
  while (!utf8.empty()) {
    const ssize_t n = ::write(fd, utf8.data(), utf8.size());
    if (n < 0) {
      // A partial write loops on the rest, and an interrupted call is retried. Any other error
      // silently drops what remains.
      if (errno == EINTR) continue;
      return;
    }
    utf8.remove_prefix(static_cast<size_t>(n));
  }
}

void WriteStd(StdStream stream, std::wstring_view text) noexcept {
  try {
    WriteStd(stream, std::string_view(ToUtf8(text)));
  } catch (...) {
    // Out of memory while converting: nothing sensible can be printed.
  }
}

bool IsTerminal(StdStream stream) noexcept {
  return ::isatty(stream == StdStream::kOut ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

}  // namespace platform
