// The process's arguments on Linux: argv is UTF-8.
#include "platform/command_line.h"
#include "platform/text.h"

namespace platform {

std::vector<std::wstring> ProcessArguments(int argc, char** argv) {
  std::vector<std::wstring> arguments;
  arguments.reserve(argc > 0 ? static_cast<size_t>(argc) : 0);
  for (int i = 0; i < argc; ++i) arguments.push_back(FromUtf8(argv[i]));
  return arguments;
}

}  // namespace platform
