#include "platform/dynlib.h"

#include <windows.h>

#include <utility>

#include "platform/error_codes.h"
#include "platform/text.h"

namespace platform {

Library::~Library() {
  if (handle_ != nullptr) ::FreeLibrary(static_cast<HMODULE>(handle_));
}

Library::Library(Library&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Library& Library::operator=(Library&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) ::FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

namespace {

// The system's message for an error code, without the line end.
std::string SystemMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n > 0 && buffer != nullptr ? std::wstring(buffer, n) : WindowsErrorText(code);
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  return ToUtf8(text) + " (error " + std::to_string(code) + ")";
}

// The system's message for a loader error, with the code, e.g.
// "C:\x\norvex.arvix.dll: norvex.arvix.dll is not a valid Win32
// application. (error 193)": the message's "%1" stands for the file's name.
std::string LoaderErrorText(const std::filesystem::path& path, DWORD code) {
  std::string text = SystemMessage(code);
  const std::string name = ToUtf8(path.filename().wstring());
  for (size_t at = text.find("%1"); at != std::string::npos; at = text.find("%1", at + name.size()))
    text.replace(at, 2, name);
  return ToUtf8(path.wstring()) + ": " + text;
}

}  // namespace

Library Library::Load(const std::filesystem::path& full_path, std::string* error) {
  if (!full_path.is_absolute()) {
    if (error) *error = ToUtf8(full_path.wstring()) + ": not an absolute path";
    return Library();
  }
  // The library's own folder and the system folder only: never the working
  // directory or PATH, where a planted DLL could be picked up for one of the
  // library's dependencies. No error box may stop a service either.
  // The mode is the calling thread's: the process's would change it for
  // every other thread meanwhile.
  DWORD old_mode = 0;
  const BOOL mode_set = ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &old_mode);
  HMODULE module = ::LoadLibraryExW(full_path.c_str(), nullptr,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  const DWORD code = module == nullptr ? ::GetLastError() : 0;
  if (mode_set) ::SetThreadErrorMode(old_mode, nullptr);
  if (module == nullptr) {
    if (error) *error = LoaderErrorText(full_path, code);
    return Library();
  }
  return Library(module);
}

void* Library::Symbol(const char* name) const noexcept {
  if (handle_ == nullptr) return nullptr;
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

// The text names the library's file and the function, e.g.
// "C:\x\norvex.arvix.dll: arvix_X: The specified procedure could not be
// found. (error 127)".
void* Library::Symbol(const char* name, std::string* error) const {
  if (handle_ == nullptr) {
    if (error) *error = "no library loaded";
    return nullptr;
  }
  FARPROC symbol = ::GetProcAddress(static_cast<HMODULE>(handle_), name);
  if (symbol == nullptr && error != nullptr) {
    const DWORD code = ::GetLastError();
    wchar_t module[MAX_PATH * 4] = {};
    const DWORD length = ::GetModuleFileNameW(static_cast<HMODULE>(handle_), module, std::size(module));
    *error = ToUtf8(std::wstring(module, length)) + ": " + name + ": " + SystemMessage(code);
  }
  return reinterpret_cast<void*>(symbol);
}

void* Library::Release() noexcept { return std::exchange(handle_, nullptr); }

}  // namespace platform
