// arvix-reg: reads and writes the registry stand-in as reg.exe does on
// Windows, for people and tests.
#include <iostream>
#include <string>
#include <vector>

#include "platform/text.h"
#include "reg_commands.h"
#include "reg_options.h"

namespace {

using arvix::reg::Options;

constexpr const char* kUsage =
    "Usage:\n"
    "  arvix-reg query  KEY [/v NAME | /ve] [/s]\n"
    "  arvix-reg add    KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]\n"
    "  arvix-reg delete KEY [/v NAME | /ve | /va] [/f]\n"
    "  arvix-reg export KEY FILE [/y]\n"
    "  arvix-reg watch  KEY [/s] [/timeout MS]\n"
    "\n"
    "KEY starts with HKLM (HKEY_LOCAL_MACHINE) or HKCU (HKEY_CURRENT_USER).\n"
    "TYPE: REG_SZ (default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, REG_BINARY, REG_NONE.\n"
    "Without /f (/y for export) an overwrite or deletion is confirmed on standard input.\n"
    "watch waits until a value or subkey of KEY (with /s: anywhere below it) changes; it exits 1\n"
    "when /timeout passes first.\n"
    "The machine hive is $ARVIX_SYSTEM_ROOT/registry/machine.db (default /var/lib/arvix);\n"
    "the user hive is $XDG_CONFIG_HOME/arvix/registry/user.db.\n";

int Usage(const std::string& problem) {
  if (!problem.empty()) std::cerr << "ERROR: " << problem << "\n";
  std::cerr << kUsage;
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::wstring> args;
  for (int i = 1; i < argc; ++i) args.push_back(platform::FromUtf8(argv[i]));
  if (args.size() == 1 && (args[0] == L"/?" || args[0] == L"-h" || args[0] == L"--help")) {
    std::cout << kUsage;
    return 0;
  }
  Options options;
  std::string problem;
  if (!arvix::reg::ParseOptions(args, &options, &problem)) return Usage(problem);
  if (options.operation == L"query") return arvix::reg::Query(options);
  if (options.operation == L"add") return arvix::reg::Add(options);
  if (options.operation == L"delete") return arvix::reg::Delete(options);
  if (options.operation == L"export") return arvix::reg::Export(options);
  if (options.operation == L"watch") return arvix::reg::Watch(options);
  return Usage("unknown operation " + platform::ToUtf8(options.operation));
}
