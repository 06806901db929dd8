// arvix-reg: reads and writes the registry stand-in as reg.exe does on
// Windows, for people and tests.
#include <iostream>
#include <string>
#include <vector>

#include "platform/text.h"
#include "reg_commands.h"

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

// Parses reg.exe-style options: /x or -x, case-insensitive.
bool ParseOptions(const std::vector<std::wstring>& args, Options* o, std::string* problem) {
  if (args.size() < 2) {
    *problem = "an operation and a key are needed";
    return false;
  }
  o->operation = platform::FoldCase(args[0]);
  o->key = args[1];
  size_t i = 2;
  if (o->operation == L"export") {
    if (args.size() < 3) {
      *problem = "export needs a file name";
      return false;
    }
    o->file = args[2];
    i = 3;
  }
  for (; i < args.size(); ++i) {
    const std::wstring& a = args[i];
    const std::wstring flag = (a.size() > 1 && (a[0] == L'/' || a[0] == L'-')) ? platform::FoldCase(a.substr(1)) : L"";
    auto next = [&](std::wstring* into) {
      if (i + 1 >= args.size()) {
        *problem = platform::ToUtf8(a) + " needs a value";
        return false;
      }
      *into = args[++i];
      return true;
    };
    if (flag == L"v") {
      std::wstring name;
      if (!next(&name)) return false;
      o->value = name;
    } else if (flag == L"ve") {
      o->value = L"";
    } else if (flag == L"va" && o->operation == L"delete") {
      o->all_values = true;
    } else if (flag == L"s" && o->operation == L"add") {
      if (!next(&o->separator)) return false;
    } else if (flag == L"s" && (o->operation == L"query" || o->operation == L"watch")) {
      o->subtree = true;
    } else if (flag == L"t" && o->operation == L"add") {
      if (!next(&o->type)) return false;
    } else if (flag == L"d" && o->operation == L"add") {
      if (!next(&o->data)) return false;
    } else if ((flag == L"f" && (o->operation == L"add" || o->operation == L"delete")) ||
               (flag == L"y" && o->operation == L"export")) {
      o->force = true;
    } else if (flag == L"timeout" && o->operation == L"watch") {
      std::wstring ms;
      if (!next(&ms)) return false;
      try {
        size_t used = 0;
        const unsigned long v = std::stoul(ms, &used);
        if (used != ms.size() || v > 0xFFFFFFFFul) throw std::out_of_range("timeout");
        o->timeout_ms = static_cast<uint32_t>(v);
      } catch (const std::exception&) {
        *problem = "/timeout needs a number of milliseconds";
        return false;
      }
    } else if (flag == L"reg:64" || flag == L"reg:32") {
      // One registry view here; accepted for scripts written for Windows.
    } else {
      *problem = "unknown option " + platform::ToUtf8(a) + " for " + platform::ToUtf8(o->operation);
      return false;
    }
  }
  return true;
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
  if (!ParseOptions(args, &options, &problem)) return Usage(problem);
  if (options.operation == L"query") return arvix::reg::Query(options);
  if (options.operation == L"add") return arvix::reg::Add(options);
  if (options.operation == L"delete") return arvix::reg::Delete(options);
  if (options.operation == L"export") return arvix::reg::Export(options);
  if (options.operation == L"watch") return arvix::reg::Watch(options);
  return Usage("unknown operation " + platform::ToUtf8(options.operation));
}
