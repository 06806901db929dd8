// Password hashes in the Windows build of the processing library stand-in:
// not available. Accounts are argon2id hashes, and Debian ships no Windows
// build of libargon2 (nor of OpenSSL, whose SHA-256 keys the sessions), so
// no account can be set up and no login succeeds; the device page, which
// would need them, is not part of this build either (web_server_unavailable).
#include <random>

#include "dsp_log.h"
#include "password_hash.h"

namespace dsp {

std::optional<std::string> HashPassword(std::string_view) {
  Log(kError, "cannot hash a password: this Windows build has no argon2");
  return std::nullopt;
}

bool VerifyPassword(const std::string&, std::string_view) { return false; }

// The C runtime's random device draws from the system's generator
// (rand_s), which is fit for cookie names and tokens.
std::string RandomHex(size_t bytes) {
  std::random_device device;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * bytes);
  for (size_t i = 0; i < bytes; ++i) {
    const auto byte = static_cast<unsigned char>(device());
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 15]);
  }
  return text;
}

// No login ever succeeds here, so no session is ever stored: the lookups
// of tokens that requests bring find nothing whatever the key is.
std::string TokenDigest(std::string_view token) { return std::string(token); }

bool EqualInConstantTime(std::string_view a, std::string_view b) {
  unsigned char difference = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
  }
  return difference == 0;
}

}  // namespace dsp
