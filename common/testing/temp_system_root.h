#pragma once
// Test support: a fresh system root for one test, so that registry hives,
// folders and the secret key file of a test never touch the machine or
// another test. Header-only; include it from *_test.cpp files only.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "platform/crypto.h"
#include "platform/registry_test_hives.h"

namespace arvix::testing {

class TempSystemRoot {
 public:
  // Creates <temp>/arvix-test-<random> with ProgramData inside (Windows
  // always has its common application data folder) and points
  // ARVIX_SYSTEM_ROOT and XDG_CONFIG_HOME at it. ARVIX_SECRET_KEY_FILE is
  // cleared, so the key file is <root>/keys/secret.key. The registry hives
  // are the test's own (on Windows for this process only, see
  // platform/registry_test_hives.h).
  TempSystemRoot() {
    std::random_device random;
    const auto temp = std::filesystem::temp_directory_path();
    for (int attempt = 0; root_.empty(); ++attempt) {
      const auto candidate = temp / ("arvix-test-" + std::to_string(random()));
      // create_directory is false when the name is taken.
      if (std::filesystem::create_directory(candidate)) root_ = candidate;
      else if (attempt > 100) throw std::runtime_error("no free test folder name in " + temp.string());
    }
    // The user's only, as a private temporary folder is.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(root_ / "ProgramData");
    std::filesystem::create_directories(root_ / "config");
    SetVariable("ARVIX_SYSTEM_ROOT", root_.string());
    SetVariable("XDG_CONFIG_HOME", (root_ / "config").string());
    UnsetVariable("ARVIX_SECRET_KEY_FILE");
    hives_ = std::make_unique<platform::registry::TestHives>();
    if (!hives_->Active()) throw std::runtime_error("test registry hives: " + hives_->Error());
  }
  ~TempSystemRoot() {
    hives_.reset();
    UnsetVariable("ARVIX_SYSTEM_ROOT");
    UnsetVariable("XDG_CONFIG_HOME");
    UnsetVariable("ARVIX_SECRET_KEY_FILE");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempSystemRoot(const TempSystemRoot&) = delete;
  TempSystemRoot& operator=(const TempSystemRoot&) = delete;

  const std::filesystem::path& Path() const { return root_; }
  std::filesystem::path KeyFile() const { return root_ / "keys" / "secret.key"; }

  // Writes the fixed test key: key bytes 0x00..0x1f, vector bytes 0xa0..0xaf.
  // Values encrypted under it are known in advance (see the golden values in
  // the tests).
  void WriteTestKeyFile() const;

  // Whether a key file made here keeps the protection that readers insist
  // on. Not under Wine, which derives a file's access list from its Unix
  // mode bits: the programs there rightly refuse every key file, as
  // writable by the user. False with `why` set then.
  bool KeyFilesCanBeProtected(std::string* why) const;

  // The process environment, for this process and the programs it starts.
  static void SetVariable(const char* name, const std::string& value) {
#ifdef _WIN32
    ::_putenv_s(name, value.c_str());
#else
    ::setenv(name, value.c_str(), 1);
#endif
  }
  static void UnsetVariable(const char* name) {
#ifdef _WIN32
    ::_putenv_s(name, "");  // an empty value removes the variable
#else
    ::unsetenv(name);
#endif
  }

 private:
  std::filesystem::path root_;
  std::unique_ptr<platform::registry::TestHives> hives_;
};

inline void TempSystemRoot::WriteTestKeyFile() const {
  // The file is made as the programs make it (mode 0600 on Linux; on
  // Windows an ACL that lets only administrators and SYSTEM write it, which
  // readers insist on), then its random bytes are replaced: rewriting an
  // existing file keeps its protection.
  std::string reason;
  platform::crypto::ReadOrCreateSecretKeyFile(KeyFile(), &reason);
  std::string bytes;
  for (int i = 0; i < 32; ++i) bytes += static_cast<char>(i);
  for (int i = 0xa0; i < 0xb0; ++i) bytes += static_cast<char>(i);
  std::ofstream out(KeyFile(), std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  if (!out) throw std::runtime_error("cannot write the test key file " + KeyFile().string() + " (" + reason + ")");
}

inline bool TempSystemRoot::KeyFilesCanBeProtected(std::string* why) const {
  const auto probe = root_ / "key-file-probe" / "secret.key";
  std::string reason;
  bool kept = platform::crypto::ReadOrCreateSecretKeyFile(probe, &reason).has_value();
  if (kept) kept = platform::crypto::ReadSecretKeyFile(probe, &reason).has_value();
  std::error_code ec;
  std::filesystem::remove_all(probe.parent_path(), ec);
  if (!kept && why != nullptr) *why = reason;
  return kept;
}

// Skips the running test, saying why, where key files cannot be protected
// (see KeyFilesCanBeProtected). For tests that encrypt or decrypt.
#define ARVIX_SKIP_UNLESS_KEY_FILES_CAN_BE_PROTECTED(root)                        \
  if (std::string why_not_protected; !(root).KeyFilesCanBeProtected(&why_not_protected)) \
  GTEST_SKIP() << "needs a protected secret key file, which this system does not keep: " << why_not_protected

// Encrypted values of the fixed test key, computed independently of this
// code base (Python's zlib and the openssl command line) from the format:
// CRC-32, 16-bit length, UTF-8 payload, filler, AES-256-CBC, base64.
inline constexpr const char* kGoldenTenBytes = "yduS1BP9VftjE5YEDO3ePQ==";                          // "0123456789"
inline constexpr const char* kGoldenElevenBytes = "j8LN9AyaMobGla9NSll/m5IlwuFn1GTbkDVwc8B+u74=";    // "01234567890"
inline constexpr const char* kGoldenUnicode = "WgxEaDhmE+VRyPhkHSpR5kpscz2I+AqOxdTUlMg5e1k=";        // "pässwörd④"

}  // namespace arvix::testing
