/*
 * Checks DecryptSecret against values encrypted under a fixed test key: golden values of the
 * shared format, lenient base64 input, plain text stored in place of a secret, single changed
 * characters, the length limits and frames whose length field disagrees with their payload.
 * EncryptFrame and HandFrame build frames the manager would never write, so each check after the
 * cipher can be reached on its own. DecryptBlocks is tested separately with setups that each break
 * one CNG step. A last test runs eight threads at once against the same key file.
 */
#include "config/decrypt_secret.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/base64.h"
#include "common/secret_format.h"
#include "common/testing/temp_system_root.h"
#include "logging/log.h"
#include "platform/crypto.h"
#include "platform/text.h"

namespace norvex {
namespace {

using arvix::testing::TempSystemRoot;

// Encrypts any frame under the fixed test key, also frames that the
// manager would never make (too long, lying about their length).
std::string EncryptFrame(std::vector<uint8_t> frame) {
  namespace pc = platform::crypto;
  // DecryptSecret reads the key file that SetUp writes, and the round trips below expect
  // kDecryptOk, so these bytes have to match that file's key and vector.
  std::vector<uint8_t> key(32), iv(16);
  for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i);
  for (int i = 0; i < 16; ++i) iv[i] = static_cast<uint8_t>(0xa0 + i);
  pc::AlgorithmHandle algorithm;
  EXPECT_EQ(pc::OpenAlgorithmProvider(algorithm, pc::kAesAlgorithm), pc::kStatusSuccess);
  pc::KeyHandle handle;
  EXPECT_EQ(pc::GenerateSymmetricKey(algorithm, handle, key), pc::kStatusSuccess);
  size_t done = 0;
  // Encrypts in place: the ciphertext is written over the frame's own buffer, which is then
  // base64-encoded.
  EXPECT_EQ(pc::Encrypt(handle, frame, iv, frame.data(), frame.size(), &done), pc::kStatusSuccess);
  return arvix::base64::Encode(frame);
}

// A frame by hand: CRC of `payload`, the given length field, the payload,
// zero padding to whole blocks.
std::vector<uint8_t> HandFrame(const std::string& payload, uint16_t length_field) {
  std::vector<uint8_t> frame(6);
  // The CRC covers only the payload, never the length field, so a frame with a wrong length and a
  // right CRC still reaches the length check.
  const uint32_t crc = arvix::secret::Crc32({reinterpret_cast<const uint8_t*>(payload.data()), payload.size()});
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<uint8_t>(crc >> (8 * i));
  frame[4] = static_cast<uint8_t>(length_field);
  frame[5] = static_cast<uint8_t>(length_field >> 8);
  frame.insert(frame.end(), payload.begin(), payload.end());
  // Rounds up to whole 16-byte blocks: "abc" gives 6 + 3 = 9 bytes, padded to 16 with seven zeros;
  // "0123456789" gives exactly 16 and gets no padding.
  frame.resize((frame.size() + 15) / 16 * 16, 0);
  return frame;
}

// Each test gets a fresh temporary system root with the key file already written, and log_
// captures every log line, so a test can demand that nothing, or exactly one error, was logged.
class DecryptSecretTest : public ::testing::Test {
 protected:
  void SetUp() override { root_.WriteTestKeyFile(); }
  TempSystemRoot root_;
  logging::CapturedLog log_;
};

// The empty input takes the kDecryptOk path with no text and, like the golden values, must leave
// the log empty.
TEST_F(DecryptSecretTest, DecryptsTheSharedFormat) {
  const std::pair<const char*, const char*> cases[] = {
      {arvix::testing::kGoldenTenBytes, "0123456789"},
      {arvix::testing::kGoldenElevenBytes, "01234567890"},
      {arvix::testing::kGoldenUnicode, "pässwörd④"},
  };
  for (const auto& [encrypted, secret] : cases) {
    const DecryptResult r = DecryptSecret(encrypted);
    EXPECT_EQ(r.result, kDecryptOk) << encrypted;
    EXPECT_EQ(r.text, secret);
  }
  const DecryptResult empty = DecryptSecret("");
  EXPECT_EQ(empty.result, kDecryptOk);
  EXPECT_EQ(empty.text, "");
  EXPECT_TRUE(log_.Lines().empty());
}

// Decoding keeps only the characters before the first one outside the alphabet, and the byte count
// follows from those: 22 characters give 22 × 6 = 132 bits, so 16 whole bytes; 40 give 240 bits,
// so 30 bytes, which is not a multiple of the 16-byte block.
TEST_F(DecryptSecretTest, ReadsBase64Leniently) {
  const std::string ten = arvix::testing::kGoldenTenBytes;
  const std::string eleven = arvix::testing::kGoldenElevenBytes;
  struct Case {
    std::string input;
    int32_t result;
    const char* text;
  };
  const Case cases[] = {
      {ten + "\r\n", kDecryptOk, "0123456789"},               // stops at the line break
      {ten + "#trailing junk", kDecryptOk, "0123456789"},
      {ten.substr(0, 22), kDecryptOk, "0123456789"},          // padding left off
      {eleven.substr(0, 43), kDecryptOk, "01234567890"},      // 43 characters still give 32 bytes
      {eleven.substr(0, 22) + " " + eleven.substr(22), kDecryptNotEncrypted, ""},  // cut at the space: 16 bytes, L too big
      {eleven.substr(0, 40), kDecryptNotEncrypted, ""},       // 30 bytes: not whole blocks
      {" " + ten, kDecryptOk, ""},                             // nothing before the stray character
  };
  for (const Case& c : cases) {
    const DecryptResult r = DecryptSecret(c.input);
    EXPECT_EQ(r.result, c.result) << c.input;
    EXPECT_EQ(r.text, c.text) << c.input;
  }
}

// No case here fails inside the cipher: each is rejected on its decoded length or its CRC, or
// decodes to nothing.
TEST_F(DecryptSecretTest, PlainTextIsRecognisedOrDecodesToNothing) {
  struct Case {
    const char* stored;
    int32_t result;
  };
  const Case cases[] = {
      {"hunter2", kDecryptNotEncrypted},           // 5 bytes
      {"passwordpassword", kDecryptNotEncrypted},  // 12 bytes
      {"Secret-Value", kDecryptNotEncrypted},      // stops at "-": 4 bytes
      {"abcdefghijklmnopqrstuv", kDecryptNotEncrypted},  // 16 bytes that fail the CRC
      {"!secret", kDecryptOk},                     // first character outside the alphabet
      {"-", kDecryptOk},
      {"=abc", kDecryptOk},
  };
  for (const Case& c : cases) {
    const DecryptResult r = DecryptSecret(c.stored);
    EXPECT_EQ(r.result, c.result) << c.stored;
    EXPECT_EQ(r.text, "") << c.stored;
  }
  EXPECT_TRUE(log_.Lines().empty()) << "plain text is not an error";
}

TEST_F(DecryptSecretTest, OneChangedByteFailsTheChecksum) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string good = arvix::testing::kGoldenElevenBytes;
  for (size_t i = 0; i + 1 < good.size(); ++i) {
    std::string changed = good;
    // XOR 32 moves a character between the two halves of the alphabet and flips the top bit of its
    // six-bit group, so each change alters a decoded byte; for example 'A' (index 0) becomes 'g'
    // (index 32). The last character is left unchanged.
    changed[i] = kAlphabet[kAlphabet.find(changed[i]) ^ 32];
    const DecryptResult r = DecryptSecret(changed);
    EXPECT_EQ(r.result, kDecryptNotEncrypted) << "character " << i;
    EXPECT_EQ(r.text, "");
  }
}

TEST_F(DecryptSecretTest, LengthLimits) {
  // The longest secret the manager stores.
  const std::string longest(65514, 's');
  // 65514 + 6 header bytes = 65520 = 4095 × 16, the largest whole-block frame below 65536.
  const DecryptResult ok = DecryptSecret(EncryptFrame(*arvix::secret::BuildFrame(longest)));
  EXPECT_EQ(ok.result, kDecryptOk);
  EXPECT_EQ(ok.text, longest);

  // Secrets of 65515 and 65533 bytes need frames of 65536 bytes and more.
  for (size_t size : {65515u, 65533u}) {
    const std::string secret(size, 's');
    // 65515 + 6 = 65521 pads to 65536, and 65533 + 6 = 65539 pads to 65552; both reach the limit
    // on the decoded size.
    const DecryptResult r = DecryptSecret(EncryptFrame(HandFrame(secret, static_cast<uint16_t>(size))));
    EXPECT_EQ(r.result, kDecryptTooLong) << size;
    EXPECT_EQ(r.text, "");
  }
  // Any decoded input of 65536 bytes or more, even without a key.
  EXPECT_EQ(DecryptSecret(arvix::base64::Encode(std::vector<uint8_t>(65536))).result, kDecryptTooLong);
  EXPECT_EQ(DecryptSecret(arvix::base64::Encode(std::vector<uint8_t>(70000))).result, kDecryptTooLong);
  // 65535 bytes are under the limit but not whole blocks. The empty log shows that this input
  // never reached the cipher, which logs a failure on a partial block, as the last tests show.
  EXPECT_EQ(DecryptSecret(arvix::base64::Encode(std::vector<uint8_t>(65535))).result, kDecryptNotEncrypted);
  EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(DecryptSecretTest, FramesThatLieAboutTheirLengthAreNotEncryptedValues) {
  // Length field one past the frame, and a right CRC over a shorter payload.
  const std::string payload = "0123456789";
  // The payload fills the 16-byte frame exactly (6 + 10), so 11 claims a byte past its end and
  // 0xffff claims far more; 9 disagrees with the CRC, which was taken over all ten bytes.
  EXPECT_EQ(DecryptSecret(EncryptFrame(HandFrame(payload, 11))).result, kDecryptNotEncrypted);
  EXPECT_EQ(DecryptSecret(EncryptFrame(HandFrame(payload, 9))).result, kDecryptNotEncrypted);
  EXPECT_EQ(DecryptSecret(EncryptFrame(HandFrame(payload, 0xffff))).result, kDecryptNotEncrypted);
  // A length that leaves zero padding inside the frame is fine.
  const DecryptResult r = DecryptSecret(EncryptFrame(HandFrame("abc", 3)));
  EXPECT_EQ(r.result, kDecryptOk);
  EXPECT_EQ(r.text, "abc");
}

TEST_F(DecryptSecretTest, WithoutAKeyFileTheCipherStepFailsAndSaysWhy) {
  // Only the key file goes; the temporary root stays, so the failure has to come from reading the
  // key.
  std::filesystem::remove(root_.KeyFile());
  const DecryptResult r = DecryptSecret(arvix::testing::kGoldenTenBytes);
  EXPECT_EQ(r.result, kDecryptCipherFailed);
  EXPECT_EQ(r.text, "");
  const auto lines = log_.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, static_cast<int>(LogSeverity::kError));
  // The message starts with the fixed prefix and names the missing file's path.
  EXPECT_EQ(lines[0].second.rfind(L"Secret key unavailable: ", 0), 0u);
  EXPECT_NE(lines[0].second.find(root_.KeyFile().wstring()), std::wstring::npos);
  EXPECT_FALSE(std::filesystem::exists(root_.KeyFile())) << "the service never creates the key";
  // Plain text and the empty value never need the key.
  EXPECT_EQ(DecryptSecret("hunter2").result, kDecryptNotEncrypted);
  EXPECT_EQ(DecryptSecret("").result, kDecryptOk);
  EXPECT_EQ(log_.Lines().size(), 1u);
}

// Each case breaks one setting while the steps before it succeed, so the first broken step logs
// its own message with the NT status. The 17-byte input fails at the first decrypt call, the one
// that learns the output size.
TEST_F(DecryptSecretTest, EachCipherStepLogsItsFailureWithTheStatus) {
  std::vector<uint8_t> key(32, 1), short_key(31, 1), iv(16, 2);
  const std::vector<uint8_t> blocks(32, 0), odd(17, 0);
  struct Case {
    CipherSetup setup;
    const std::vector<uint8_t>* input;
    const wchar_t* message;
  };
  const Case cases[] = {
      {{u"DES", u"ChainingModeCBC", key, iv}, &blocks, L"BCryptOpenAlgorithmProvider failed with error 0xc0000225"},
      {{u"AES", u"ChainingModeECB", key, iv}, &blocks, L"BCryptSetProperty BCRYPT_CHAIN_MODE_CBC failed with error 0xc00000bb"},
      {{u"AES", u"ChainingModeCBC", short_key, iv}, &blocks, L"BCryptGenerateSymmetricKey failed with error 0xc000000d"},
      {{u"AES", u"ChainingModeCBC", key, iv}, &odd, L"BCryptDecrypt(1) failed with error 0xc0000206"},
  };
  for (const Case& c : cases) {
    log_.Clear();
    EXPECT_FALSE(DecryptBlocks(*c.input, c.setup));
    const auto lines = log_.Lines();
    ASSERT_EQ(lines.size(), 1u) << platform::ToUtf8(c.message);
    EXPECT_EQ(lines[0].first, static_cast<int>(LogSeverity::kError));
    EXPECT_EQ(lines[0].second, c.message);
  }
  log_.Clear();
  // With the default names and a 32-byte key, 32 bytes of input give 32 bytes of output, so
  // nothing is taken off as padding.
  const auto plain = DecryptBlocks(blocks, CipherSetup{.key = key, .iv = iv});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->size(), 32u);
  EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(DecryptSecretTest, ManyThreadsDecryptAtOnce) {
  std::vector<std::thread> threads;
  // Each thread counts its failures in its own slot, so no two threads write the same element; odd
  // threads decrypt the ten-byte value and even ones the Unicode value, 200 times each.
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const DecryptResult r = DecryptSecret(t % 2 ? arvix::testing::kGoldenTenBytes : arvix::testing::kGoldenUnicode);
        if (r.result != kDecryptOk || r.text != (t % 2 ? "0123456789" : "pässwörd④")) ++wrong[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

}  // namespace
}  // namespace norvex
