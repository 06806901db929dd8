/*
 * Turns secrets into argon2id encoded hashes with a fresh 16-byte OpenSSL salt, and checks them.
 * Verification accepts only the argon2id prefix and lets the library read the parameters and salt
 * from the text. The token helpers hash or compare through SHA-256 and keep no state.
 */
#include "password_hash.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <cstdint>
#include <vector>

namespace dsp {
namespace {

constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;

}  // namespace

std::optional<std::string> HashPassword(std::string_view secret) {
  std::array<unsigned char, kSaltBytes> salt{};
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return std::nullopt;
  // The buffer fits exactly these costs, salt and hash lengths; the encoder writes NUL-terminated
  // text, which the return copies up to the terminator.
  std::vector<char> encoded(argon2_encodedlen(kArgonTimeCost, kArgonMemoryKiB, kArgonParallelism,
                                              static_cast<uint32_t>(salt.size()), kHashBytes, Argon2_id));
  const int result = argon2id_hash_encoded(kArgonTimeCost, kArgonMemoryKiB, kArgonParallelism, secret.data(),
                                           secret.size(), salt.data(), salt.size(), kHashBytes, encoded.data(),
                                           encoded.size());
  // The salt is wiped before the result is checked, so it is cleared on failure too.
  OPENSSL_cleanse(salt.data(), salt.size());
  if (result != ARGON2_OK) return std::nullopt;
  return std::string(encoded.data());
}

bool VerifyPassword(const std::string& encoded, std::string_view secret) {
  // Only argon2id hashes count: a file edited to hold a cheaper variant must
  // not be accepted.
  if (encoded.rfind("$argon2id$", 0) != 0) return false;
  return argon2id_verify(encoded.c_str(), secret.data(), secret.size()) == ARGON2_OK;
}

std::string RandomHex(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  // On failure nothing partial is returned; for bytes > 0 a success always has 2 * bytes digits,
  // e.g. 0xA7 becomes "a7".
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) return {};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * bytes);
  for (unsigned char byte : raw) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 15]);
  }
  OPENSSL_cleanse(raw.data(), raw.size());
  return text;
}

std::string TokenDigest(std::string_view token) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

bool EqualInConstantTime(std::string_view a, std::string_view b) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> da{}, db{};
  // Hashing gives both sides 32 bytes, so CRYPTO_memcmp compares equal lengths in fixed time;
  // different texts compare equal only if their digests collide.
  SHA256(reinterpret_cast<const unsigned char*>(a.data()), a.size(), da.data());
  SHA256(reinterpret_cast<const unsigned char*>(b.data()), b.size(), db.data());
  return CRYPTO_memcmp(da.data(), db.data(), da.size()) == 0;
}

}  // namespace dsp
