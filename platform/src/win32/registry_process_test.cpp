// The registry across processes on Windows: a watch in this process fires
// for a value that another program (the system's reg.exe) writes. The
// shared tests redirect this process's hives, which another process does
// not see, so this one works on a key of its own in the real
// HKEY_CURRENT_USER and deletes it afterwards. (On Linux the same is
// checked with helper processes of the test program itself.)
#include <windows.h>
#undef SetEnvironmentVariable

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/event.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace platform::registry {
namespace {

using namespace std::chrono_literals;

// Runs `command_line` and waits for its end; its exit code, or -1.
int RunProgram(std::wstring command_line) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &process))
    return -1;
  ::CloseHandle(process.hThread);
  DWORD code = static_cast<DWORD>(-1);
  if (::WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

TEST(RegistryProcessWindowsTest, AWriteByAnotherProgramFiresTheWatch) {
  const std::wstring path = L"Software\\ArvixTests\\cross-process-" + std::to_wstring(::GetCurrentProcessId());
  Key watched;
  ASSERT_EQ(Key::Create(Hive::kCurrentUser, path, kKeyAllAccess, watched), 0u);
  Event event;
  ASSERT_TRUE(event.Valid());
  ASSERT_EQ(watched.NotifyChange(false, kNotifyChangeLastSet | kNotifyThreadAgnostic, &event), 0u);
  EXPECT_FALSE(event.Wait(100ms)) << "nothing changed yet";

  wchar_t system[MAX_PATH] = {};
  ASSERT_GT(::GetSystemDirectoryW(system, MAX_PATH), 0u);
  const std::wstring reg = std::wstring(system) + L"\\reg.exe";
  ASSERT_EQ(RunProgram(L"\"" + reg + L"\" add \"HKCU\\" + path + L"\" /v Written /t REG_SZ /d elsewhere /f"), 0);
  EXPECT_TRUE(event.Wait(3000ms)) << "the other program's write did not fire the watch";
  std::wstring text;
  EXPECT_EQ(watched.GetString(L"Written", &text), 0u);
  EXPECT_EQ(text, L"elsewhere");

  Key parent;
  ASSERT_EQ(Key::Open(Hive::kCurrentUser, L"Software\\ArvixTests", kKeyAllAccess, parent), 0u);
  watched = Key();
  EXPECT_EQ(parent.DeleteTree(L"cross-process-" + std::to_wstring(::GetCurrentProcessId())), 0u);
}

}  // namespace
}  // namespace platform::registry
