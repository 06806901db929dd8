// The process's arguments on Windows: the UTF-16 command line, split as
// the system splits it (CommandLineToArgvW), not the ANSI argv.
#include <windows.h>
#include <shellapi.h>

#include <new>

#include "platform/command_line.h"

namespace platform {

std::vector<std::wstring> ProcessArguments([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
  int count = 0;
  // The system's split fails only when it cannot allocate.
  LPWSTR* split = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (split == nullptr) throw std::bad_alloc();
  std::vector<std::wstring> arguments;
  try {
    arguments.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) arguments.emplace_back(split[i]);
  } catch (...) {
    ::LocalFree(split);
    throw;
  }
  ::LocalFree(split);
  return arguments;
}

}  // namespace platform
