// The program that the ChildProcess tests start (both systems): it reports
// what it was given, so that the tests see the arguments, the environment,
// the working folder and the input as the child received them.
//
//   process_runner_child [--sleep] <arguments...>
// prints "<argument>" lines (UTF-8, as the system split the command line),
// "cwd:<folder>", "env:<ARVIX_CHILD_VALUE or (unset)>", "stdin:<input>", a
// line to standard error, and ends with ARVIX_CHILD_EXIT (default 0).
// With --sleep it prints "sleeping" and waits a minute first.
#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/text.h"

namespace {

std::vector<std::string> Arguments(int argc, char** argv) {
  std::vector<std::string> args;
#ifdef _WIN32
  // The system's own reading of the command line, not the C runtime's
  // narrow copy.
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  for (int i = 1; wide != nullptr && i < count; ++i) args.push_back(platform::ToUtf8(wide[i]));
  ::LocalFree(wide);
#else
  args.assign(argv + 1, argv + argc);
#endif
  return args;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Byte for byte both ways: no line end translation.
  ::_setmode(::_fileno(stdin), _O_BINARY);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
#endif
  std::vector<std::string> args = Arguments(argc, argv);
  if (!args.empty() && args[0] == "--sleep") {
    std::cout << "sleeping" << std::endl;
    std::this_thread::sleep_for(std::chrono::minutes(1));
    args.erase(args.begin());
  }
  for (const auto& arg : args) std::cout << "<" << arg << ">\n";
  std::cout << "cwd:" << platform::ToUtf8(std::filesystem::current_path().wstring()) << "\n";
  const char* value = std::getenv("ARVIX_CHILD_VALUE");
  std::cout << "env:" << (value ? value : "(unset)") << "\n";
  const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  std::cout << "stdin:" << input << "\n";
  std::cout.flush();
  std::cerr << "to standard error\n";
  const char* code = std::getenv("ARVIX_CHILD_EXIT");
  return code ? std::atoi(code) : 0;
}
