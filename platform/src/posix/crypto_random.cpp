/*
 * Fills the buffer from getrandom, looping over partial reads and retrying when a signal
 * interrupts; any other error returns false.
 */
#include <sys/random.h>

#include <cerrno>

#include "platform/crypto.h"

namespace platform::crypto {

bool RandomBytes(std::span<uint8_t> out) {
  size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace platform::crypto
