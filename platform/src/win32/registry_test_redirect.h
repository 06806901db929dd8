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
    const LSTATUS rc = Redirect(base_, true);
    if (rc != ERROR_SUCCESS) {
      error_ = "cannot redirect the hives: error " + std::to_string(rc);
      Stop();
      return false;
    }
    return true;
  }

  // Redirects this process's two hives to <base>\machine and <base>\user
  // below HKEY_CURRENT_USER, creating them or opening existing ones.
  static LSTATUS Redirect(const std::wstring& base, bool create) {
    HKEY machine = nullptr;
    HKEY user = nullptr;
    auto open = [create](const std::wstring& path, HKEY* key) {
      return create ? ::RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key,
                                        nullptr)
                    : ::RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_ALL_ACCESS, key);
    };
    LSTATUS rc = open(base + L"\\machine", &machine);
    if (rc == ERROR_SUCCESS) rc = open(base + L"\\user", &user);
    // The machine hive first: redirecting the user's hive changes what
    // HKEY_CURRENT_USER means for the calls that follow.
    if (rc == ERROR_SUCCESS) rc = ::RegOverridePredefKey(HKEY_LOCAL_MACHINE, machine);
    if (rc == ERROR_SUCCESS) rc = ::RegOverridePredefKey(HKEY_CURRENT_USER, user);
    if (machine != nullptr) ::RegCloseKey(machine);
    if (user != nullptr) ::RegCloseKey(user);
    return rc;
  }

  // The key below HKEY_CURRENT_USER that holds the two hives.
  const std::wstring& Base() const { return base_; }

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
