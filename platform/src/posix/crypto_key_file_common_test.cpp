// What the secret key file does on both systems: a missing file is named
// and never created by reading; a created key reads back and is never
// replaced. (Each system's own protection, the file mode on Linux and the
// access list on Windows, is checked beside this.)
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/crypto.h"
#include "platform/text.h"
#include "registry_test_support.h"

namespace platform::crypto {
namespace {

namespace fs = std::filesystem;

class SecretKeyFileCommonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("arvix-keyfile-" + std::to_string(std::random_device{}()));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  static std::vector<uint8_t> Bytes(const SecretKeyMaterial& m) {
    std::vector<uint8_t> all(m.key.begin(), m.key.end());
    all.insert(all.end(), m.iv.begin(), m.iv.end());
    return all;
  }
  fs::path root_;
};

TEST_F(SecretKeyFileCommonTest, ReadingAMissingFileNamesItAndCreatesNothing) {
  const fs::path path = root_ / "keys" / "secret.key";
  std::string error;
  EXPECT_FALSE(ReadSecretKeyFile(path, &error));
  EXPECT_NE(error.find(ToUtf8(FromPath(path))), std::string::npos) << error;
  EXPECT_NE(error.find("does not exist"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(path.parent_path()));
}

TEST_F(SecretKeyFileCommonTest, ACreatedKeyReadsBackAndIsNeverReplaced) {
  const fs::path path = root_ / "keys" / "secret.key";
  std::string error;
  auto first = ReadOrCreateSecretKeyFile(path, &error);
  if (!first && registry::testing::RunningUnderWine() && error.find("writable by") != std::string::npos) {
    GTEST_SKIP() << "Wine keeps no access list for a file: it reports one made from the Unix mode, which "
                    "gives the file's owner full access, so every key file is refused there ("
                 << error << ")";
  }
  ASSERT_TRUE(first) << error;
  EXPECT_EQ(fs::file_size(path), kSecretKeyFileSize);
  EXPECT_NE(Bytes(*first), std::vector<uint8_t>(kSecretKeyFileSize, 0));
  auto again = ReadOrCreateSecretKeyFile(path, &error);
  ASSERT_TRUE(again) << error;
  EXPECT_EQ(Bytes(*again), Bytes(*first));
  auto read = ReadSecretKeyFile(path, &error);
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(Bytes(*read), Bytes(*first));
  // Another machine (another place) gets another key.
  auto other = ReadOrCreateSecretKeyFile(root_ / "other" / "secret.key", &error);
  ASSERT_TRUE(other) << error;
  EXPECT_NE(Bytes(*other), Bytes(*first));
}

}  // namespace
}  // namespace platform::crypto
