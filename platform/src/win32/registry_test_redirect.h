#pragma once
// Test support on Windows: the registry tests work on the system's registry,
// so each test redirects HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER of its
// process (RegOverridePredefKey) to two fresh keys below
// HKEY_CURRENT_USER\Software\ArvixTests, which it deletes afterwards. A test
// thus starts with two empty hives, as on Linux, and never touches the
// machine's keys. The redirection holds in this process only.
#include <windows.h>
// <windows.h> makes this a macro, which would rename
// platform::SetEnvironmentVariable in the tests that include this header.
#undef SetEnvironmentVariable

#include <atomic>
#include <string>

namespace platform::registry::testing {

// Whether the tests run under Wine (its ntdll exports wine_get_version):
// where Wine's registry differs from Windows', a test says so and skips.
inline bool RunningUnderWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

class HiveRedirect {
 public:
  bool Start() {
    static std::atomic<unsigned> counter{0};
    base_ = L"Software\\ArvixTests\\" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
            std::to_wstring(counter.fetch_add(1));
    HKEY machine = nullptr;
    HKEY user = nullptr;
    LSTATUS rc = ::RegCreateKeyExW(HKEY_CURRENT_USER, (base_ + L"\\machine").c_str(), 0, nullptr, 0,
                                   KEY_ALL_ACCESS, nullptr, &machine, nullptr);
    if (rc == ERROR_SUCCESS) {
      rc = ::RegCreateKeyExW(HKEY_CURRENT_USER, (base_ + L"\\user").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                             nullptr, &user, nullptr);
    }
    // The machine hive first: redirecting the user's hive changes what
    // HKEY_CURRENT_USER means for the calls that follow.
    if (rc == ERROR_SUCCESS) rc = ::RegOverridePredefKey(HKEY_LOCAL_MACHINE, machine);
    if (rc == ERROR_SUCCESS) rc = ::RegOverridePredefKey(HKEY_CURRENT_USER, user);
    if (machine != nullptr) ::RegCloseKey(machine);
    if (user != nullptr) ::RegCloseKey(user);
    if (rc != ERROR_SUCCESS) {
      error_ = "cannot redirect the hives: error " + std::to_string(rc);
      Stop();
      return false;
    }
    return true;
  }

  void Stop() {
    ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    ::RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    if (!base_.empty()) ::RegDeleteTreeW(HKEY_CURRENT_USER, base_.c_str());
    ::RegDeleteKeyW(HKEY_CURRENT_USER, base_.c_str());
    base_.clear();
  }

  const std::string& Error() const { return error_; }

 private:
  std::wstring base_;
  std::string error_;
};

}  // namespace platform::registry::testing
