#include "platform/paths.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace platform {
namespace fs = std::filesystem;

namespace {

// A variable of the process environment, or empty.
std::wstring Environment(const wchar_t* name) {
  const wchar_t* value = ::_wgetenv(name);
  return value != nullptr ? std::wstring(value) : std::wstring();
}

std::optional<fs::path> KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  std::optional<fs::path> result;
  if (SUCCEEDED(hr) && path != nullptr) result = fs::path(path);
  ::CoTaskMemFree(path);
  return result;
}

}  // namespace

// The system's own folders are the machine's state on Windows. Tests point
// ARVIX_SYSTEM_ROOT at a folder of their own, as on Linux, so that the
// common application data folder and the secret key file of a test never
// touch the machine's.
fs::path SystemRoot() {
  if (std::wstring root = Environment(L"ARVIX_SYSTEM_ROOT"); !root.empty()) return fs::path(root);
  if (auto program_data = KnownFolder(FOLDERID_ProgramData)) return *program_data / L"Arvix";
  return fs::path(L"C:\\ProgramData\\Arvix");
}

std::optional<fs::path> CommonAppDataFolder() {
  if (std::wstring root = Environment(L"ARVIX_SYSTEM_ROOT"); !root.empty()) {
    fs::path folder = fs::path(root) / L"ProgramData";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!fs::is_directory(folder, ec)) return std::nullopt;
    return folder;
  }
  return KnownFolder(FOLDERID_ProgramData);
}

std::optional<fs::path> RoamingAppDataFolder() { return KnownFolder(FOLDERID_RoamingAppData); }

fs::path TempFolder() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD n = ::GetTempPathW(MAX_PATH + 2, buffer);
  if (n == 0 || n > MAX_PATH + 1) return fs::path(L"C:\\Windows\\Temp");
  return fs::path(std::wstring(buffer, n));
}

namespace {

// GetModuleFileName with a buffer that grows until the path fits (paths
// may be longer than MAX_PATH).
fs::path ModuleFileName(HMODULE module) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return fs::path(buffer.substr(0, n));
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

fs::path ExecutablePath() { return ModuleFileName(nullptr); }

fs::path ExecutableFolder() { return ExecutablePath().parent_path(); }

fs::path ModulePathOf(const void* address) {
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module)) {
    return {};
  }
  return ModuleFileName(module);
}

}  // namespace platform
