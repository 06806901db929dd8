/*
 * Checks the password encryption against golden values made with the test key file, and checks the
 * two password forms built on it. Each test gets its own temporary system root, whose key file
 * Encrypt and Decrypt are expected to use; tests that need a working key skip where key files
 * cannot be protected. The cases cover exact output, the empty text, creating the key file, length
 * limits, the three error kinds, tampered values, another machine's key, and reading and writing
 * the user interface's field.
 */
#include "tools/crypto/crypto.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "common/base64.h"
#include "common/testing/temp_system_root.h"

namespace crypto {
namespace {

using arvix::testing::TempSystemRoot;

// A fresh root per test, so a key file made by one test is never seen by another.
class ManagerCryptoTest : public ::testing::Test {
 protected:
  TempSystemRoot root_;
};

// Changes base64 character `index` to the one whose value differs in its
// highest bit, which always lands in a decoded byte (the lowest bits of a
// final character may be unused).
std::string ChangeCharacter(std::string text, size_t index) {
  // Example: 'A' has value 0, and 0 ^ 32 = 32 gives 'g'. Padding "=" is not in the alphabet, so
  // callers must not pass its index.
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  text[index] = kAlphabet[kAlphabet.find(text[index]) ^ 32];
  return text;
}

// Encrypt must match the golden text exactly, and the golden text must decrypt back: a 10-byte
// secret makes a 16-byte frame, which base64 spreads over 6 groups of 4, hence 24 characters.
TEST_F(ManagerCryptoTest, EncryptsExactlyTheSharedFormat) {
  ARVIX_SKIP_UNLESS_KEY_FILES_CAN_BE_PROTECTED(root_);
  root_.WriteTestKeyFile();
  struct Case {
    std::string secret;
    const char* golden;
  };
  const Case cases[] = {
      {"0123456789", arvix::testing::kGoldenTenBytes},      // 16-byte frame, 24 characters
      {"01234567890", arvix::testing::kGoldenElevenBytes},  // 32-byte frame, 44 characters
      {"pässwörd④", arvix::testing::kGoldenUnicode},
  };
  for (const Case& c : cases) {
    auto [encrypted, err] = Encrypt(c.secret);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(encrypted, c.golden) << c.secret;
    auto [secret, derr] = Decrypt(c.golden);
    ASSERT_FALSE(derr) << derr.Text();
    EXPECT_EQ(secret, c.secret);
  }
  EXPECT_EQ(std::string(arvix::testing::kGoldenTenBytes).size(), 24u);
  EXPECT_EQ(std::string(arvix::testing::kGoldenElevenBytes).size(), 44u);
}

// No skip: nothing here needs a key, so it runs everywhere.
TEST_F(ManagerCryptoTest, EmptyIsEmptyBothWaysWithoutAKeyFile) {
  auto [encrypted, err] = Encrypt("");
  EXPECT_FALSE(err);
  EXPECT_EQ(encrypted, "");
  auto [secret, derr] = Decrypt("");
  EXPECT_FALSE(derr);
  EXPECT_EQ(secret, "");
  // Proves that the empty text returns before any key is loaded or created.
  EXPECT_FALSE(std::filesystem::exists(root_.KeyFile())) << "nothing needed a key";
}

// No test key is written, so the first Encrypt has to create one.
TEST_F(ManagerCryptoTest, FirstEncryptCreatesTheKeyFileAndLaterCallsUseIt) {
  ARVIX_SKIP_UNLESS_KEY_FILES_CAN_BE_PROTECTED(root_);
  auto [first, err] = Encrypt("s3cret");
  ASSERT_FALSE(err) << err.Text();
  ASSERT_TRUE(std::filesystem::exists(root_.KeyFile()));
  EXPECT_EQ(std::filesystem::file_size(root_.KeyFile()), 48u);
  // Only the owner may read or write the new key file.
  EXPECT_EQ(std::filesystem::status(root_.KeyFile()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto [second, err2] = Encrypt("s3cret");
  ASSERT_FALSE(err2);
  // Same key and same vector on both calls, so the texts agree.
  EXPECT_EQ(first, second) << "encryption is deterministic, so an unchanged password keeps its stored text";
  EXPECT_EQ(Decrypt(first).first, "s3cret");
}

TEST_F(ManagerCryptoTest, LengthLimitsRefuseWhatNoReaderCouldRead) {
  ARVIX_SKIP_UNLESS_KEY_FILES_CAN_BE_PROTECTED(root_);
  root_.WriteTestKeyFile();
  // 65514 bytes make a 65520-byte frame: the largest that readers accept.
  const std::string longest(65514, 'L');
  auto [encrypted, err] = Encrypt(longest);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(arvix::base64::DecodeLenient(encrypted).size(), 65520u);
  EXPECT_EQ(Decrypt(encrypted).first, longest);

  // Each size is just over the limit or near 65535 and 65536; all fail before a key is needed,
  // with an empty result.
  for (size_t size : {65515u, 65533u, 65534u, 65536u}) {
    auto [out, too_long] = Encrypt(std::string(size, 'L'));
    EXPECT_TRUE(errors::Is(too_long, ErrTooLong())) << size;
    EXPECT_EQ(too_long.Text(), "string is too long to encrypt/decrypt");
    EXPECT_EQ(out, "");
  }

  // Decoded values above 65535 bytes are refused before anything else.
  const std::string huge = arvix::base64::Encode(std::vector<uint8_t>(65536, 0));
  EXPECT_TRUE(errors::Is(Decrypt(huge).second, ErrTooLong()));
  // 65535 bytes pass the length check, so they fail as not encrypted rather than too long.
  const std::string odd = arvix::base64::Encode(std::vector<uint8_t>(65535, 0));
  EXPECT_TRUE(errors::Is(Decrypt(odd).second, ErrNotEncrypted()));
}

TEST_F(ManagerCryptoTest, TextThatIsNotAnEncryptedValueFailsWithTheRightError) {
  ARVIX_SKIP_UNLESS_KEY_FILES_CAN_BE_PROTECTED(root_);
  root_.WriteTestKeyFile();
  struct Case {
    const char* stored;
    bool not_encrypted;  // else a base64 error
  };
  // The first four fail strict base64 decoding; the last three decode but are not a value.
  const Case cases[] = {
      {"hunter2", false},                   // plain text, not whole base64 groups
      {"correct horse", false},             // a space
      {"yduS1BP9VftjE5YEDO3ePQ", false},    // padding missing
      {"yduS1BP9VftjE5YEDO3ePQ==\n", false},
      {"QUJD", true},                       // 3 bytes: not whole blocks
      {"AAAAAAAAAAAAAAAAAAAAAA==", true},   // one block that fails the CRC
      {"passwordpassword", true},           // plain text that is valid base64 (12 bytes)
  };
  for (const Case& c : cases) {
    auto [secret, err] = Decrypt(c.stored);
    ASSERT_TRUE(err) << c.stored;
    EXPECT_EQ(errors::Is(err, ErrNotEncrypted()), c.not_encrypted) << c.stored << ": " << err.Text();
    if (!c.not_encrypted) {
      EXPECT_EQ(err.Text().rfind("illegal base64 data at input byte ", 0), 0u) << err.Text();
    }
    // Whatever the error, PasswordEncrypted hands back the stored text unchanged.
    EXPECT_EQ(PasswordEncrypted{c.stored}.Decrypt(), c.stored) << "plain text is used unchanged";
  }
}

TEST_F(ManagerCryptoTest, OneChangedByteFailsTheChecksum) {
  ARVIX_SKIP_UNLESS_KEY_FILES_CAN_BE_PROTECTED(root_);
  root_.WriteTestKeyFile();
  const std::string good = arvix::testing::kGoldenElevenBytes;
  // Every data character of the 44 (the last "=" is padding).
  for (size_t i = 0; i + 1 < good.size(); ++i) {
    const std::string changed = ChangeCharacter(good, i);
    auto [secret, err] = Decrypt(changed);
    // Changing any character changes a decoded byte, and every such change must fail the checksum
    // as not encrypted.
    EXPECT_TRUE(errors::Is(err, ErrNotEncrypted())) << "character " << i << ": " << err.Text();
    EXPECT_EQ(PasswordEncrypted{changed}.Decrypt(), changed);
  }
  EXPECT_EQ(PasswordEncrypted{good}.Decrypt(), "01234567890");
}

TEST_F(ManagerCryptoTest, MissingOrUnusableKeyFileIsAClearErrorNotPlainText) {
  // Nothing can be created below a regular file, so Encrypt cannot make the
  // key file even with administrator rights.
  const auto blocker = root_.Path() / "not-a-folder";
  // A regular file where a folder should be, so the key path below it can never be created.
  std::ofstream(blocker) << "x";
  const auto key_path = blocker / "secret.key";
  arvix::testing::TempSystemRoot::SetVariable("ARVIX_SECRET_KEY_FILE", key_path.string());

  // Encrypt may create the key file yet still fails, and names the path in its error.
  auto [encrypted, err] = Encrypt("secret");
  ASSERT_TRUE(errors::Is(err, ErrKeyUnavailable())) << err.Text();
  EXPECT_NE(err.Text().find(key_path.string()), std::string::npos) << err.Text();
  EXPECT_EQ(encrypted, "");

  auto [secret, derr] = Decrypt(arvix::testing::kGoldenTenBytes);
  ASSERT_TRUE(errors::Is(derr, ErrKeyUnavailable())) << derr.Text();
  // Decrypt must report the missing key, not "not encrypted", even for a well-formed value.
  EXPECT_FALSE(errors::Is(derr, ErrNotEncrypted())) << "the parameter store must not clear a password for this";
  EXPECT_NE(derr.Text().find(key_path.string()), std::string::npos) << derr.Text();

  // Decrypting never creates the file; its absence is named.
  arvix::testing::TempSystemRoot::UnsetVariable("ARVIX_SECRET_KEY_FILE");
  auto [nothing, missing] = Decrypt(arvix::testing::kGoldenTenBytes);
  EXPECT_TRUE(errors::Is(missing, ErrKeyUnavailable()));
  EXPECT_NE(missing.Text().find("does not exist"), std::string::npos) << missing.Text();
  EXPECT_FALSE(std::filesystem::exists(root_.KeyFile()));

  // A key file of the wrong size (and otherwise sound) is named with its
  // fault.
  ARVIX_SKIP_UNLESS_KEY_FILES_CAN_BE_PROTECTED(root_);
  // The skip is placed here so the checks above also run where key files cannot be protected.
  arvix::testing::TempSystemRoot::SetVariable("ARVIX_SECRET_KEY_FILE", root_.KeyFile().string());
  root_.WriteTestKeyFile();
  // A 5-byte key file: its size must appear in the error.
  std::ofstream(root_.KeyFile(), std::ios::binary | std::ios::trunc) << "short";
  auto [again, err2] = Encrypt("secret");
  EXPECT_TRUE(errors::Is(err2, ErrKeyUnavailable()));
  EXPECT_NE(err2.Text().find("5 bytes"), std::string::npos) << err2.Text();
}

// A fresh random key, not the test key, so the golden values must not decrypt.
TEST_F(ManagerCryptoTest, AnotherMachinesKeyDoesNotDecrypt) {
  ARVIX_SKIP_UNLESS_KEY_FILES_CAN_BE_PROTECTED(root_);
  // The golden values were made with the test key; this root gets a fresh
  // random key on first use.
  ASSERT_FALSE(Encrypt("make a key").second);
  // A foreign key fails as not encrypted rather than giving garbage.
  EXPECT_TRUE(errors::Is(Decrypt(arvix::testing::kGoldenTenBytes).second, ErrNotEncrypted()));
}

// Marshalling never reads the ciphertext, so no skip is needed.
TEST_F(ManagerCryptoTest, HiddenPasswordNeverShowsTheSecret) {
  root_.WriteTestKeyFile();
  EXPECT_EQ(kHiddenMarker.size(), 21u);
  const WebPasswordEncryptedHidden empty{""};
  EXPECT_EQ(empty.MarshalText(), "");
  EXPECT_EQ(empty.MarshalJSON(), "\"\"");
  const WebPasswordEncryptedHidden set{arvix::testing::kGoldenTenBytes};
  EXPECT_EQ(set.MarshalText(), kHiddenMarker);
  EXPECT_EQ(set.MarshalJSON(), "\"" + std::string(kHiddenMarker) + "\"");
  // Inside a record's JSON the ciphertext never appears.
  const nlohmann::json record = {{"Name", "Studio"}, {"AdminPassword", nlohmann::json::parse(set.MarshalJSON())}};
  // The record's JSON carries only the marker, never the stored value.
  EXPECT_EQ(record.dump().find(arvix::testing::kGoldenTenBytes), std::string::npos);
}

TEST_F(ManagerCryptoTest, ReadingFromThePageEncryptsOrKeepsTheMarker) {
  ARVIX_SKIP_UNLESS_KEY_FILES_CAN_BE_PROTECTED(root_);
  root_.WriteTestKeyFile();
  struct Case {
    const char* json;
    std::string expected_text;
  };
  // Each case starts from "previous": a typed secret is encrypted, an empty string or null clears
  // the field, and the escaped marker keeps it hidden.
  const Case cases[] = {
      {"\"0123456789\"", arvix::testing::kGoldenTenBytes},
      {"\"\"", ""},
      {"null", ""},
      {"\"\\u2463password hidden\\u2463\"", std::string(kHiddenMarker)},  // escaped form of the marker
  };
  for (const Case& c : cases) {
    WebPasswordEncryptedHidden field{"previous"};
    const errors::Error err = field.UnmarshalJSON(c.json);
    ASSERT_FALSE(err) << c.json << ": " << err.Text();
    EXPECT_EQ(field.text, c.expected_text) << c.json;
  }
  WebPasswordEncryptedHidden raw;
  ASSERT_FALSE(raw.UnmarshalText(kHiddenMarker));
  EXPECT_TRUE(raw.IsHidden());
  // A typed value that is not the marker is encrypted, here to the golden eleven-byte value.
  ASSERT_FALSE(raw.UnmarshalText("01234567890"));
  EXPECT_EQ(raw.text, arvix::testing::kGoldenElevenBytes);

  // Near misses of the marker are secrets like any other and get encrypted.
  const std::string near_misses[] = {
      std::string(kHiddenMarker) + " ",
      std::string(kHiddenMarker.substr(0, 20)),
      "\xE2\x91\xA3Password hidden\xE2\x91\xA3",
  };
  for (const std::string& text : near_misses) {
    WebPasswordEncryptedHidden field;
    ASSERT_FALSE(field.UnmarshalText(text));
    EXPECT_FALSE(field.IsHidden());
    EXPECT_EQ(PasswordEncrypted{field.text}.Decrypt(), text);
  }
}

TEST_F(ManagerCryptoTest, ReadingFromThePageFailsForWhatCannotBeStored) {
  root_.WriteTestKeyFile();
  // No skip: the length check comes before the key is loaded, so these fail as too long
  // everywhere.
  WebPasswordEncryptedHidden field{"kept"};
  const errors::Error too_long = field.UnmarshalJSON(nlohmann::json(std::string(65515, 'x')).dump());
  EXPECT_TRUE(errors::Is(too_long, ErrTooLong()));
  EXPECT_EQ(field.text, "kept");
  const errors::Error too_long_text = field.UnmarshalText(std::string(65515, 'x'));
  EXPECT_TRUE(errors::Is(too_long_text, ErrTooLong()));
  // A number, an object, malformed text, an array and a boolean: each is an error that leaves
  // "kept" in place.
  for (const char* bad : {"42", "{\"a\":1}", "\"unterminated", "[\"x\"]", "true"}) {
    EXPECT_TRUE(field.UnmarshalJSON(bad)) << bad;
    EXPECT_EQ(field.text, "kept") << bad;
  }
}

}  // namespace
}  // namespace crypto
