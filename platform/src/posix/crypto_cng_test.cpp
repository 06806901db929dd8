/*
 * Tests the CNG-style cipher calls against published AES-256-CBC vectors. Keys are made through
 * the provider, property and key calls in that order. Encryption and decryption are then checked
 * for output, for the vector they leave behind, and for split calls, size queries and in-place
 * use. A final group checks the statuses of refused calls.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/crypto.h"

namespace platform::crypto {
namespace {

// Reads two hex digits at a time, and a trailing odd digit is dropped. Example: "0a1" gives one
// byte, 10.
std::vector<uint8_t> FromHex(std::string_view hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return bytes;
}

// AES-256-CBC example of NIST SP 800-38A (F.2.5 / F.2.6).
const std::vector<uint8_t> kNistKey = FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const std::vector<uint8_t> kNistIv = FromHex("000102030405060708090a0b0c0d0e0f");
const std::vector<uint8_t> kNistPlain = FromHex(
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
const std::vector<uint8_t> kNistCipher = FromHex(
    "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
    "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b");

// Opens the provider, sets CBC as the service does (the property value is
// the mode's UTF-16 text with its terminator, 32 bytes) and makes a key.
KeyHandle MakeKey(std::span<const uint8_t> secret) {
  AlgorithmHandle algorithm;
  EXPECT_EQ(OpenAlgorithmProvider(algorithm, kAesAlgorithm), kStatusSuccess);
  const std::u16string mode(kChainingModeCbc);
  // The size passed is the whole buffer of mode.c_str(): 16 two-byte units including the
  // terminator.
  EXPECT_EQ(SetProperty(algorithm, kChainingModeProperty, mode.c_str(), 32), kStatusSuccess);
  KeyHandle key;
  EXPECT_EQ(GenerateSymmetricKey(algorithm, key, secret), kStatusSuccess);
  // The key outlives the provider handle, as a CNG key does.
  return key;
}

// Four blocks are processed in one call each way. After both calls iv is the last ciphertext
// block: encryption writes that block and decryption reads it.
TEST(CngCipher, MatchesNistVectorsBothWaysAndChainsTheVector) {
  KeyHandle key = MakeKey(kNistKey);
  std::vector<uint8_t> iv = kNistIv;
  std::vector<uint8_t> out(kNistPlain.size());
  size_t done = 0;
  ASSERT_EQ(Encrypt(key, kNistPlain, iv, out.data(), out.size(), &done), kStatusSuccess);
  EXPECT_EQ(done, kNistPlain.size());
  EXPECT_EQ(out, kNistCipher);
  // The vector now continues the chain: it is the last ciphertext block.
  EXPECT_EQ(iv, std::vector<uint8_t>(kNistCipher.end() - 16, kNistCipher.end()));

  // Reset because Encrypt moved the vector on.
  iv = kNistIv;
  ASSERT_EQ(Decrypt(key, kNistCipher, iv, out.data(), out.size(), &done), kStatusSuccess);
  EXPECT_EQ(out, kNistPlain);
  EXPECT_EQ(iv, std::vector<uint8_t>(kNistCipher.end() - 16, kNistCipher.end()));
}

// The vector left by the first half is ciphertext block two, the start the second half needs.
TEST(CngCipher, DecryptingInTwoCallsWithTheUpdatedVectorEqualsOneCall) {
  KeyHandle key = MakeKey(kNistKey);
  std::vector<uint8_t> iv = kNistIv;
  std::vector<uint8_t> first(32), second(32);
  size_t done = 0;
  ASSERT_EQ(Decrypt(key, std::span(kNistCipher).first(32), iv, first.data(), 32, &done), kStatusSuccess);
  ASSERT_EQ(Decrypt(key, std::span(kNistCipher).subspan(32), iv, second.data(), 32, &done), kStatusSuccess);
  first.insert(first.end(), second.begin(), second.end());
  EXPECT_EQ(first, kNistPlain);
}

// A null output makes Decrypt report 64 and return before it changes the vector.
TEST(CngCipher, SizeQueryReportsSizeAndChangesNothing) {
  KeyHandle key = MakeKey(kNistKey);
  std::vector<uint8_t> iv = kNistIv;
  size_t size = 0;
  ASSERT_EQ(Decrypt(key, kNistCipher, iv, nullptr, 0, &size), kStatusSuccess);
  EXPECT_EQ(size, kNistCipher.size());
  EXPECT_EQ(iv, kNistIv);
}

// Input and output share one buffer. Decryption works here only because the last ciphertext block
// is saved before the call overwrites it.
TEST(CngCipher, WorksInPlace) {
  KeyHandle key = MakeKey(kNistKey);
  std::vector<uint8_t> data = kNistCipher;
  std::vector<uint8_t> iv = kNistIv;
  size_t done = 0;
  ASSERT_EQ(Decrypt(key, data, iv, data.data(), data.size(), &done), kStatusSuccess);
  EXPECT_EQ(data, kNistPlain);
  iv = kNistIv;
  ASSERT_EQ(Encrypt(key, data, iv, data.data(), data.size(), &done), kStatusSuccess);
  EXPECT_EQ(data, kNistCipher);
}

TEST(CngCipher, RefusesWhatCngRefusesWithItsStatus) {
  AlgorithmHandle algorithm;
  EXPECT_EQ(OpenAlgorithmProvider(algorithm, u"DES"), kStatusNotFound);
  // A refused open leaves the handle invalid, so the property and key calls below meet a closed
  // handle.
  EXPECT_FALSE(algorithm.Valid());
  EXPECT_EQ(OpenAlgorithmProvider(algorithm, kAesAlgorithm, u"Some Provider"), kStatusInvalidParameter);
  EXPECT_EQ(OpenAlgorithmProvider(algorithm, kAesAlgorithm, {}, 1), kStatusInvalidParameter);

  // Calls on closed handles.
  const std::u16string cbc(kChainingModeCbc);
  EXPECT_EQ(SetProperty(algorithm, kChainingModeProperty, cbc.c_str(), 32), kStatusInvalidHandle);
  KeyHandle key;
  EXPECT_EQ(GenerateSymmetricKey(algorithm, key, kNistKey), kStatusInvalidHandle);
  std::vector<uint8_t> iv = kNistIv;
  size_t size = 0;
  // The key was never made, so even a size query fails.
  EXPECT_EQ(Decrypt(key, kNistCipher, iv, nullptr, 0, &size), kStatusInvalidHandle);

  ASSERT_EQ(OpenAlgorithmProvider(algorithm, kAesAlgorithm), kStatusSuccess);
  const std::u16string ecb = u"ChainingModeECB";
  EXPECT_EQ(SetProperty(algorithm, kChainingModeProperty, ecb.c_str(), 32), kStatusNotSupported);
  EXPECT_EQ(SetProperty(algorithm, u"KeyLength", cbc.c_str(), 32), kStatusNotSupported);
  // A value cut short is another mode's name.
  EXPECT_EQ(SetProperty(algorithm, kChainingModeProperty, cbc.c_str(), 20), kStatusNotSupported);

  const std::vector<uint8_t> long_secret(64, 0x5a);
  // Each wrong length is refused and the key stays invalid. The sizes straddle the accepted 16, 24
  // and 32.
  for (size_t bad_size : {0u, 15u, 31u, 33u, 64u}) {
    EXPECT_EQ(GenerateSymmetricKey(algorithm, key, std::span(long_secret.data(), bad_size)), kStatusInvalidParameter)
        << bad_size;
    EXPECT_FALSE(key.Valid());
  }
  ASSERT_EQ(GenerateSymmetricKey(algorithm, key, kNistKey), kStatusSuccess);

  std::vector<uint8_t> out(64);
  // 17 bytes is not a whole number of blocks. That check comes before the buffer checks, so a null
  // output still fails.
  EXPECT_EQ(Decrypt(key, std::span(kNistCipher).first(17), iv, nullptr, 0, &size), kStatusInvalidBufferSize);
  // 63 bytes is one short of the 64-byte input.
  EXPECT_EQ(Decrypt(key, kNistCipher, iv, out.data(), 63, &size), kStatusBufferTooSmall);
  EXPECT_EQ(Decrypt(key, kNistCipher, iv, out.data(), 64, &size, /*block padding*/ 1), kStatusInvalidParameter);
  // Eight bytes is half a block, so the vector is refused.
  EXPECT_EQ(Decrypt(key, kNistCipher, std::span(iv).first(8), out.data(), 64, &size), kStatusInvalidParameter);
  EXPECT_EQ(iv, kNistIv) << "failed calls leave the vector alone";
}

// A key one bit different still decrypts without error, since unpadded CBC has nothing to check.
// Only the output differs.
TEST(CngCipher, AKeyDecryptsOnlyWhatItEncrypted) {
  std::vector<uint8_t> other_key = kNistKey;
  other_key[0] ^= 1;
  KeyHandle key = MakeKey(other_key);
  std::vector<uint8_t> iv = kNistIv;
  std::vector<uint8_t> out(kNistCipher.size());
  size_t done = 0;
  ASSERT_EQ(Decrypt(key, kNistCipher, iv, out.data(), out.size(), &done), kStatusSuccess);
  EXPECT_NE(out, kNistPlain);
}

}  // namespace
}  // namespace platform::crypto
