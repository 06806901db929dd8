/*
 * Tests the Linux side of the secret key file: where its path comes from, the mode, size and owner
 * of a newly created key and its folder, which existing files are refused, and what concurrent
 * creators end up with. SetUp makes a private temporary folder, points ARVIX_SYSTEM_ROOT at it and
 * clears ARVIX_SECRET_KEY_FILE, so SecretKeyFilePath resolves below that folder. TearDown clears
 * both variables again and removes the folder. Because the variables are process-wide, each test
 * depends on SetUp having run first.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "platform/crypto.h"

namespace platform::crypto {
namespace {
namespace fs = std::filesystem;

class SecretKeyFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "arvix-keyfile-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so it needs the writable buffer of `pattern`;
    // if it fails, the test stops before root_ or the environment is set.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    ::setenv("ARVIX_SYSTEM_ROOT", root_.c_str(), 1);
    ::unsetenv("ARVIX_SECRET_KEY_FILE");
  }
  void TearDown() override {
    ::unsetenv("ARVIX_SYSTEM_ROOT");
    ::unsetenv("ARVIX_SECRET_KEY_FILE");
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    fs::remove_all(root_, ec);
  }
  // The exact mode is set with chmod after writing, so the process umask cannot change the mode a
  // case means to test.
  void WriteFile(const fs::path& path, size_t size, mode_t mode) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, 'k');
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }
  // Key followed by IV, so a single comparison covers both parts; the test below expects 48 bytes
  // in all.
  static std::vector<uint8_t> Bytes(const SecretKeyMaterial& m) {
    std::vector<uint8_t> all(m.key.begin(), m.key.end());
    all.insert(all.end(), m.iv.begin(), m.iv.end());
    return all;
  }
  fs::path root_;
};

TEST_F(SecretKeyFileTest, PathDefaultsBelowSystemRootAndFollowsTheEnvironment) {
  EXPECT_EQ(SecretKeyFilePath(), root_ / "keys" / "secret.key");
  ::setenv("ARVIX_SECRET_KEY_FILE", "/elsewhere/k.bin", 1);
  // An absolute override is returned as given, without joining it to the system root.
  EXPECT_EQ(SecretKeyFilePath(), fs::path("/elsewhere/k.bin"));
}

// How the key reads back is checked on both systems
// (crypto_key_file_common_test.cpp); here, the file's Linux protection.
TEST_F(SecretKeyFileTest, CreatesAPrivateFileInAPrivateFolder) {
  const fs::path path = SecretKeyFilePath();
  std::string error;
  auto first = ReadOrCreateSecretKeyFile(path, &error);
  ASSERT_TRUE(first) << error;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
  // file-type bits, so any extra bit fails the check.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_size, 48);
  EXPECT_EQ(st.st_uid, ::geteuid());
  ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u) << "the key folder is private";
}

TEST_F(SecretKeyFileTest, RefusesUnusableFilesWithoutTouchingThem) {
  struct Case {
    const char* name;
    size_t size;
    mode_t mode;
    const char* reason;
  };
  // Each reason is a fragment the error must contain. Sizes 47, 49 and 0 test both sides of 48,
  // and modes 0620 and 0602 add only the group-write or other-write bit to 0600.
  const Case cases[] = {
      {"short", 47, 0600, "47 bytes"},
      {"long", 49, 0600, "longer than 48"},
      {"empty", 0, 0600, "0 bytes"},
      {"group-writable", 48, 0620, "writable by other users"},
      {"world-writable", 48, 0602, "writable by other users"},
  };
  for (const Case& c : cases) {
    const fs::path path = root_ / c.name / "secret.key";
    WriteFile(path, c.size, c.mode);
    std::string error;
    EXPECT_FALSE(ReadOrCreateSecretKeyFile(path, &error)) << c.name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    EXPECT_NE(error.find(path.string()), std::string::npos) << error;
    // An unchanged size shows that the refused file was neither rewritten nor replaced by a new
    // key.
    EXPECT_EQ(fs::file_size(path), c.size) << c.name << " must stay as it was";
  }
  const fs::path folder = root_ / "a-folder";
  fs::create_directories(folder);
  std::string error;
  // The path given is the directory itself, not a file inside it.
  EXPECT_FALSE(ReadOrCreateSecretKeyFile(folder, &error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

TEST_F(SecretKeyFileTest, ConcurrentCreatorsAllEndUpWithTheSameKey) {
  // Many rounds, each on a fresh path, give the creators a real chance to
  // collide between writing their temporary file and linking it.
  for (int round = 0; round < 20; ++round) {
    const fs::path path = root_ / ("race" + std::to_string(round)) / "secret.key";
    constexpr int kCreators = 8;
    // Each thread writes only its own slot, so no lock is needed. A thread whose call fails leaves
    // its slot empty, which then counts as a second distinct value.
    std::vector<std::vector<uint8_t>> seen(kCreators);
    std::vector<std::thread> threads;
    for (int i = 0; i < kCreators; ++i) {
      threads.emplace_back([&, i] {
        std::string error;
        auto material = ReadOrCreateSecretKeyFile(path, &error);
        if (material) seen[i] = Bytes(*material);
      });
    }
    for (auto& t : threads) t.join();
    std::set<std::vector<uint8_t>> distinct(seen.begin(), seen.end());
    // Exactly one distinct value means every creator succeeded and all of them got the same key.
    ASSERT_EQ(distinct.size(), 1u) << "round " << round;
    EXPECT_EQ(distinct.begin()->size(), 48u);
    // No temporary file is left behind.
    size_t entries = 0;
    // Counts every entry in the key's folder; only secret.key may remain there.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(path.parent_path())) ++entries;
    EXPECT_EQ(entries, 1u) << "round " << round;
  }
}

}  // namespace
}  // namespace platform::crypto
