#pragma once
// Password hashes and random tokens of the device accounts.
//
// Passwords are kept only as argon2id hashes in the encoded form
// "$argon2id$v=19$m=...,t=...,p=...$salt$hash", with a fresh random salt from
// OpenSSL for every hash. Hashing and verifying are deliberately slow (tens
// of milliseconds, kArgonMemoryKiB of memory): call them on a thread that
// may wait, never on the audio thread or a web server's I/O thread.
//
// Every function is safe to call from any number of threads at once.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dsp {

inline constexpr unsigned kArgonTimeCost = 2;
inline constexpr unsigned kArgonMemoryKiB = 19 * 1024;
inline constexpr unsigned kArgonParallelism = 1;

// The encoded argon2id hash of `secret` (any bytes, NUL included), or
// nullopt when no random salt or no memory could be had.
std::optional<std::string> HashPassword(std::string_view secret);

// True when `encoded` is an argon2id hash of `secret`. A malformed hash
// verifies nothing. The hash comparison inside runs in constant time.
bool VerifyPassword(const std::string& encoded, std::string_view secret);

// `bytes` random bytes from OpenSSL as lower-case hexadecimal, or an empty
// text when the generator fails.
std::string RandomHex(size_t bytes);

// The SHA-256 digest of a session token (32 raw bytes): sessions are kept
// under it, so that the tokens themselves never sit in memory.
std::string TokenDigest(std::string_view token);

// Equality of two texts in a time that does not depend on where they
// differ (it depends on their lengths only through a fixed-size digest).
bool EqualInConstantTime(std::string_view a, std::string_view b);

}  // namespace dsp
