/*
 * Tests registering and unregistering the event-log source against the registry of a
 * TempSystemRoot, so that no real registry key is touched. What each call prints is captured from
 * both standard streams and compared exactly. The registered values are read back raw, as a type
 * and bytes, to check how they are stored. The failure case puts a file where the registry's
 * folder belongs and is skipped on Windows.
 */
#include "logging/event_log_source.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/testing/temp_system_root.h"
#include "platform/error_codes.h"
#include "platform/registry.h"

namespace norvex {
namespace {

namespace reg = platform::registry;
using arvix::testing::TempSystemRoot;

// What a call printed on the two standard streams.
struct Printed {
  std::string out;
  std::string err;
};

// Starts both gtest captures before running the action and collects both after it; each capture
// started must be collected, or the next capture fails.
template <typename F>
Printed Capture(F&& action) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  action();
  Printed printed;
  printed.out = ::testing::internal::GetCapturedStdout();
  printed.err = ::testing::internal::GetCapturedStderr();
  return printed;
}

// Uses the same read-only open that RegisterEventLogSource uses to decide that the source already
// exists.
bool SourceExists() {
  reg::Key key;
  return reg::Key::Open(reg::Hive::kLocalMachine, kEventLogSourceKeyPath, reg::kKeyRead, key) == 0;
}

TEST(EventLogSource, RegistersOnceWithItsValues) {
  TempSystemRoot root;
  int rc = -1;
  Printed first = Capture([&] { rc = RegisterEventLogSource(); });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(first.out, "EventLog registration success\n");
  EXPECT_EQ(first.err, "");

  reg::Key key;
  // Full access lets the test rewrite TypesSupported below on this same handle.
  ASSERT_EQ(reg::Key::Open(reg::Hive::kLocalMachine,
                           L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Arvix.drv", reg::kKeyAllAccess,
                           key),
            0u);
  uint32_t type = 0;
  std::vector<uint8_t> data;
  ASSERT_EQ(key.QueryValue(L"TypesSupported", &type, &data), 0u);
  EXPECT_EQ(type, reg::kRegDword);
  // The DWORD 7 is stored as four bytes, least significant first.
  EXPECT_EQ(data, (std::vector<uint8_t>{7, 0, 0, 0}));
  ASSERT_EQ(key.QueryValue(L"EventMessageFile", &type, &data), 0u);
  EXPECT_EQ(type, reg::kRegExpandSz);
  const std::wstring expected =
      L"%windir%\\Microsoft.NET\\Framework\\v4.0.30319\\EventLogMessages.dll;"
      L"%windir%\\Microsoft.NET\\Framework\\v2.0.50727\\EventLogMessages.dll";
  // Each wide character takes two bytes and the terminator counts: a string of n characters gives
  // (n + 1) * 2 bytes, so 10 characters would give 22.
  EXPECT_EQ(data.size(), (expected.size() + 1) * 2) << "the terminating zero is counted";
  EXPECT_EQ(reg::DecodeString(data), expected);
  EXPECT_EQ(data[data.size() - 1], 0);
  EXPECT_EQ(data[data.size() - 2], 0);

  // A second registration prints nothing and leaves the first one alone.
  key.SetDword(L"TypesSupported", 3);
  Printed second = Capture([&] { rc = RegisterEventLogSource(); });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "");
  uint32_t types = 0;
  ASSERT_EQ(key.GetDword(L"TypesSupported", &types), 0u);
  EXPECT_EQ(types, 3u);
}

TEST(EventLogSource, UnregistersOnlyWhatIsThere) {
  TempSystemRoot root;
  // Unregistering when nothing is registered must print nothing.
  Printed nothing = Capture([] { UnregisterEventLogSource(); });
  EXPECT_EQ(nothing.out, "");
  EXPECT_EQ(nothing.err, "");

  Capture([] { RegisterEventLogSource(); });
  ASSERT_TRUE(SourceExists());
  Printed done = Capture([] { UnregisterEventLogSource(); });
  EXPECT_EQ(done.out, "EventLog unregistration done\n");
  EXPECT_FALSE(SourceExists());
  // The Application key itself stays.
  reg::Key application;
  // Only the source subkey is deleted; its parent must still open.
  EXPECT_EQ(reg::Key::Open(reg::Hive::kLocalMachine, L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application",
                           reg::kKeyRead, application),
            0u);
  EXPECT_EQ(Capture([] { UnregisterEventLogSource(); }).out, "");
}

TEST(EventLogSource, ReportsAFailedRegistration) {
#ifdef _WIN32
  GTEST_SKIP() << "the failure is forced by a file where the registry's folder belongs: Windows has no such folder";
#endif
  TempSystemRoot root;
  // A file where the registry's folder belongs: the hive cannot be opened.
  std::ofstream(root.Path() / "registry") << "not a folder";
  int rc = -1;
  Printed printed = Capture([&] { rc = RegisterEventLogSource(); });
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(printed.err, "Failed to register EventLog entry\n");
  EXPECT_EQ(printed.out, "");
}

}  // namespace
}  // namespace norvex
