/*
 * Fills a buffer from the system's preferred generator in pieces of at most 2^30 bytes, each
 * fitting a ULONG; any failed piece fails the whole call.
 */
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

#include "platform/crypto.h"

namespace platform::crypto {

bool RandomBytes(std::span<uint8_t> out) {
  size_t filled = 0;
  while (filled < out.size()) {
    const ULONG piece = static_cast<ULONG>(std::min<size_t>(out.size() - filled, 1u << 30));
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out.data() + filled, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return false;
    }
    filled += piece;
  }
  return true;
}

}  // namespace platform::crypto
