// The two deliverables share one stored-password format: what the manager
// encrypts the service must decrypt, and both must agree on what is and is
// not an encrypted value.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/base64.h"
#include "common/registry_layout.h"
#include "common/testing/temp_system_root.h"
#include "config/config.h"
#include "config/decrypt_secret.h"
#include "logging/log.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "tools/crypto/crypto.h"

namespace {

using arvix::testing::TempSystemRoot;

std::string RandomUtf8(std::mt19937& random, size_t code_points) {
  static const char* const kPieces[] = {"a", "Z", "0", " ", "ä", "ß", "④", "€", "\xF0\x9F\x8E\xB5", "\"", "\\"};
  std::string text;
  for (size_t i = 0; i < code_points; ++i) text += kPieces[random() % std::size(kPieces)];
  return text;
}

TEST(SecretInterop, ServiceDecryptsWhatTheManagerEncrypts) {
  TempSystemRoot root;  // no key file yet: the manager's first Encrypt makes it
  std::mt19937 random(42);
  std::vector<std::string> secrets = {"", "x", "0123456789", "01234567890", std::string(65514, 'm')};
  for (size_t n = 0; n < 60; ++n) secrets.push_back(RandomUtf8(random, n));
  for (const std::string& secret : secrets) {
    auto [encrypted, err] = crypto::Encrypt(secret);
    ASSERT_FALSE(err) << err.Text();
    const norvex::DecryptResult r = norvex::DecryptSecret(encrypted);
    EXPECT_EQ(r.result, norvex::kDecryptOk) << secret.size();
    EXPECT_EQ(r.text, secret);
  }
}

TEST(SecretInterop, BothReadersAgreeOnArbitraryCiphertexts) {
  TempSystemRoot root;
  root.WriteTestKeyFile();
  norvex::logging::CapturedLog quiet;
  std::mt19937 random(7);
  for (int i = 0; i < 300; ++i) {
    std::vector<uint8_t> bytes(16 * (1 + random() % 3));
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    const std::string text = arvix::base64::Encode(bytes);
    auto [secret, err] = crypto::Decrypt(text);
    const norvex::DecryptResult r = norvex::DecryptSecret(text);
    EXPECT_EQ(r.result == norvex::kDecryptOk, !err) << text;
    EXPECT_EQ(r.text, secret);
    if (err) {
      EXPECT_TRUE(errors::Is(err, crypto::ErrNotEncrypted())) << err.Text();
      EXPECT_EQ(r.result, norvex::kDecryptNotEncrypted);
    }
  }
  // Both hand plain text on unchanged, except that the service decodes a
  // text starting outside the base64 alphabet to nothing.
  EXPECT_EQ(crypto::PasswordEncrypted{"hunter2"}.Decrypt(), "hunter2");
  EXPECT_EQ(norvex::DecryptSecret("hunter2").result, norvex::kDecryptNotEncrypted);
  EXPECT_EQ(crypto::PasswordEncrypted{"#hunter2"}.Decrypt(), "#hunter2");
  EXPECT_EQ(norvex::DecryptSecret("#hunter2").result, norvex::kDecryptOk);
  EXPECT_EQ(norvex::DecryptSecret("#hunter2").text, "");
}

TEST(SecretInterop, PasswordSavedByTheManagerReachesTheProcessingLibrary) {
  TempSystemRoot root;
  namespace reg = platform::registry;
  norvex::CConfig config;
  config.LoadGlobal();
  // The manager's save of a device, with its own spelling of the path.
  crypto::WebPasswordEncryptedHidden typed;
  ASSERT_FALSE(typed.UnmarshalJSON("\"Gr\\u00fc\\u00dfe \\u2463 on air\""));
  reg::Key device;
  ASSERT_EQ(reg::Key::Create(reg::Hive::kLocalMachine,
                             arvix::layout::ManagerInstancePath(arvix::layout::kManagerProductKey, L"ROOT#MEDIA#0007"),
                             reg::kKeyAllAccess, device),
            0u);
  device.SetString(L"Name", L"Studio");
  device.SetString(L"AdminPassword", platform::FromUtf8(typed.text));
  device.SetDword(L"HttpPort", 18080);

  auto instance = config.GetInstanceConfig(L"ROOT#MEDIA#0007");
  ASSERT_TRUE(instance);
  EXPECT_EQ(instance->GetAdminPassword(), L"Grüße ④ on air");
  EXPECT_EQ(instance->HttpPort, 18080u);
}

}  // namespace
