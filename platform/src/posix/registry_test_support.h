#pragma once
// Test fixture for the registry: a fresh system root and configuration
// folder per test, so each test works on its own two hives.
#include <gtest/gtest.h>
#include <stdlib.h>
#ifdef _WIN32
#include "../win32/registry_test_redirect.h"
#else
#include <sys/stat.h>
#endif

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/event.h"
#include "platform/registry.h"

namespace platform::registry::testing {

#ifndef _WIN32
inline bool RunningUnderWine() { return false; }
#endif

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    // The system's registry: the two hives of this process are redirected
    // to fresh keys of their own for the test.
    ASSERT_TRUE(redirect_.Start()) << redirect_.Error();
#else
    Remember("ARVIX_SYSTEM_ROOT", saved_root_);
    Remember("XDG_CONFIG_HOME", saved_config_);
    std::string pattern = (std::filesystem::temp_directory_path() / "arvix-reg-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // Readable by everyone, so that a child running as another user can
    // reach the machine hive, as on a real system.
    ::chmod(dir_.c_str(), 0755);
    ::setenv("ARVIX_SYSTEM_ROOT", (dir_ / "root").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
#endif
  }

  void TearDown() override {
#ifdef _WIN32
    redirect_.Stop();
#else
    Restore("ARVIX_SYSTEM_ROOT", saved_root_);
    Restore("XDG_CONFIG_HOME", saved_config_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
#endif
  }

  std::filesystem::path MachineDb() const { return dir_ / "root" / "registry" / "machine.db"; }

  // Opens or creates HKLM\path with all access, failing the test otherwise.
  Key MakeKey(std::wstring_view path, Hive hive = Hive::kLocalMachine) {
    Key key;
    const uint32_t rc = Key::Create(hive, path, kKeyAllAccess, key);
    EXPECT_EQ(rc, 0u) << "create failed: " << rc;
    return key;
  }

  // Deletes HKLM\path with everything below it, failing the test otherwise.
  static void RemoveTree(std::wstring_view path) {
    Key root;
    ASSERT_EQ(Key::Open(Hive::kLocalMachine, L"", kKeyAllAccess, root), 0u);
    ASSERT_EQ(root.DeleteTree(path), 0u);
  }

  std::filesystem::path dir_;

 private:
#ifdef _WIN32
  HiveRedirect redirect_;
#else
  static void Remember(const char* name, std::optional<std::string>& slot) {
    if (const char* v = std::getenv(name)) slot = v;
  }
  static void Restore(const char* name, const std::optional<std::string>& slot) {
    if (slot) {
      ::setenv(name, slot->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
#endif
  std::optional<std::string> saved_root_;
  std::optional<std::string> saved_config_;
};

// The names of a key's subkeys and values, in enumeration order.
inline std::vector<std::wstring> SubkeyNames(const Key& key) {
  std::vector<std::wstring> names;
  std::wstring name;
  for (uint32_t i = 0; key.EnumKey(i, &name) == 0; ++i) names.push_back(name);
  return names;
}

inline std::vector<std::wstring> ValueNames(const Key& key) {
  std::vector<std::wstring> names;
  std::wstring name;
  for (uint32_t i = 0; key.EnumValue(i, &name) == 0; ++i) names.push_back(name);
  return names;
}

// Generous: a missed notification fails the test instead of hanging it.
inline constexpr std::chrono::milliseconds kFireDeadline{3000};
// How long a notification that must not come is given to show up anyway.
inline constexpr std::chrono::milliseconds kQuietPeriod{300};

}  // namespace platform::registry::testing
