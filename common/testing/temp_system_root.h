#pragma once
// Test support: a fresh system root for one test, so that registry hives,
// folders and the secret key file of a test never touch the machine or
// another test. Header-only; include it from *_test.cpp files only.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace arvix::testing {

class TempSystemRoot {
 public:
  // Creates <temp>/arvix-test-XXXXXX with ProgramData inside (Windows always
  // has its common application data folder) and points ARVIX_SYSTEM_ROOT
  // and XDG_CONFIG_HOME at it. ARVIX_SECRET_KEY_FILE is cleared, so the key
  // file is <root>/keys/secret.key.
  TempSystemRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "arvix-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    std::filesystem::create_directories(root_ / "ProgramData");
    std::filesystem::create_directories(root_ / "config");
    ::setenv("ARVIX_SYSTEM_ROOT", root_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::unsetenv("ARVIX_SECRET_KEY_FILE");
  }
  ~TempSystemRoot() {
    ::unsetenv("ARVIX_SYSTEM_ROOT");
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("ARVIX_SECRET_KEY_FILE");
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
  void WriteTestKeyFile() const {
    std::filesystem::create_directories(KeyFile().parent_path());
    std::string bytes;
    for (int i = 0; i < 32; ++i) bytes += static_cast<char>(i);
    for (int i = 0xa0; i < 0xb0; ++i) bytes += static_cast<char>(i);
    std::ofstream(KeyFile(), std::ios::binary | std::ios::trunc) << bytes;
    std::filesystem::permissions(KeyFile(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }

 private:
  std::filesystem::path root_;
};

// Encrypted values of the fixed test key, computed independently of this
// code base (Python's zlib and the openssl command line) from the format:
// CRC-32, 16-bit length, UTF-8 payload, filler, AES-256-CBC, base64.
inline constexpr const char* kGoldenTenBytes = "yduS1BP9VftjE5YEDO3ePQ==";                          // "0123456789"
inline constexpr const char* kGoldenElevenBytes = "j8LN9AyaMobGla9NSll/m5IlwuFn1GTbkDVwc8B+u74=";    // "01234567890"
inline constexpr const char* kGoldenUnicode = "WgxEaDhmE+VRyPhkHSpR5kpscz2I+AqOxdTUlMg5e1k=";        // "pässwörd④"

}  // namespace arvix::testing
