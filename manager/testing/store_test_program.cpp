// A helper program for the store tests, built for Linux and Windows alike:
// "another process" that works on the running test's registry.
//
//   store_test_program add <HKLM|HKCU>\<path> [/v <name> /d <text>] [/f]
//   store_test_program delete <HKLM|HKCU>\<path> [/f]
//       creates a key (and sets a text value), or deletes a key with all
//       below it, as the system's registry tool does. Exit 0 or 1.
//   <a copy of this program> <arguments...>
//       a fake service program: it follows <its own path>.script (the test
//       writes it beside the copy), one instruction a line:
//         print <text>     prints the text and a line feed
//         exit <code>      ends with the code
//         working <code>   as the service: "-a" adds the instance key
//                          FAKE#<n> (n counted in "counter" beside it),
//                          prints its name and ends with <code>; "-r <key>"
//                          deletes that instance key; every call is noted
//                          as a line in "calls.txt" beside it
//       Without a script it ends with 3.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/registry_test_hives.h"
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;

const std::wstring kInstances = L"SOFTWARE\\NORVEX\\Arvix.drv\\instances";

// "HKLM\a\b" as hive and path; false for another hive.
bool SplitKey(const std::string& text, reg::Hive* hive, std::wstring* path) {
  const std::wstring wide = platform::FromUtf8(text);
  const size_t slash = wide.find(L'\\');
  const std::wstring root = wide.substr(0, slash);
  if (root == L"HKLM" || root == L"HKEY_LOCAL_MACHINE") *hive = reg::Hive::kLocalMachine;
  else if (root == L"HKCU" || root == L"HKEY_CURRENT_USER") *hive = reg::Hive::kCurrentUser;
  else return false;
  *path = slash == std::wstring::npos ? L"" : wide.substr(slash + 1);
  return true;
}

// Deletes the key at `path` with everything below it; a missing key is
// no error.
uint32_t DeleteKey(reg::Hive hive, const std::wstring& path) {
  const size_t slash = path.rfind(L'\\');
  reg::Key parent;
  const uint32_t rc = reg::Key::Open(hive, path.substr(0, slash == std::wstring::npos ? 0 : slash),
                                     reg::kKeyAllAccess, parent);
  if (rc != 0) return rc == 2 ? 0 : rc;
  const uint32_t deleted = parent.DeleteTree(slash == std::wstring::npos ? path : path.substr(slash + 1));
  return deleted == 2 ? 0 : deleted;
}

int RegistryTool(const std::vector<std::string>& args) {
  reg::Hive hive;
  std::wstring path;
  if (args.size() < 2 || !SplitKey(args[1], &hive, &path)) {
    std::cerr << "usage: add|delete <HKLM|HKCU>\\<path> [/v <name> /d <text>] [/f]\n";
    return 1;
  }
  if (args[0] == "delete") {
    const uint32_t rc = DeleteKey(hive, path);
    if (rc != 0) std::cerr << "cannot delete " << args[1] << ": error " << rc << "\n";
    return rc == 0 ? 0 : 1;
  }
  reg::Key key;
  if (const uint32_t rc = reg::Key::Create(hive, path, reg::kKeyAllAccess, key); rc != 0) {
    std::cerr << "cannot create " << args[1] << ": error " << rc << "\n";
    return 1;
  }
  std::wstring name;
  std::wstring text;
  bool value = false;
  for (size_t i = 2; i + 1 < args.size(); ++i) {
    if (args[i] == "/v") name = platform::FromUtf8(args[++i]), value = true;
    else if (args[i] == "/d") text = platform::FromUtf8(args[++i]);
  }
  if (value) {
    if (const uint32_t rc = key.SetString(name, text); rc != 0) {
      std::cerr << "cannot set " << args[1] << "\\" << platform::ToUtf8(name) << ": error " << rc << "\n";
      return 1;
    }
  }
  return 0;
}

int WorkingService(const fs::path& folder, const std::vector<std::string>& args, int add_exit) {
  {
    std::ofstream calls(folder / "calls.txt", std::ios::app);
    for (size_t i = 0; i < args.size(); ++i) calls << (i ? " " : "") << args[i];
    calls << "\n";
  }
  if (!args.empty() && args[0] == "-a") {
    int n = 0;
    std::ifstream(folder / "counter") >> n;
    std::ofstream(folder / "counter", std::ios::trunc) << n + 1 << "\n";
    const std::wstring name = L"FAKE#" + std::to_wstring(n);
    reg::Key key;
    if (reg::Key::Create(reg::Hive::kLocalMachine, kInstances + L"\\" + name, reg::kKeyAllAccess, key) != 0) return 9;
    std::cout << platform::ToUtf8(name) << "\n";
    return add_exit;
  }
  if (args.size() >= 2 && args[0] == "-r") {
    return DeleteKey(reg::Hive::kLocalMachine, kInstances + L"\\" + platform::FromUtf8(args[1])) == 0 ? 0 : 1;
  }
  return 0;
}

int FakeService(const std::vector<std::string>& args) {
  const fs::path self = platform::ExecutablePath();
  std::ifstream script(fs::path(self).concat(".script"));
  if (!script) {
    std::cerr << "no instructions in " << self.string() << ".script\n";
    return 3;
  }
  for (std::string line; std::getline(script, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t space = line.find(' ');
    const std::string word = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (word == "print") std::cout << rest << "\n";
    else if (word == "exit") return std::stoi(rest);
    else if (word == "working") return WorkingService(self.parent_path(), args, std::stoi(rest));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  if (!platform::registry::TestHives::JoinFromEnvironment(&error)) {
    std::cerr << error << "\n";
    return 1;
  }
  // The tests pass ASCII only (key names, options).
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "add" || args[0] == "delete")) return RegistryTool(args);
  return FakeService(args);
}
