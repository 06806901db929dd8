#pragma once
// Test support for the configuration stores: a fresh system root, raw
// registry access beside the store, waits with deadlines, fake service
// programs and a callback counter. Include from *_test.cpp files only.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/temp_system_root.h"
#include "platform/paths.h"
#include "platform/process_runner.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace storetest {

namespace reg = platform::registry;
using namespace std::chrono_literals;

inline const std::wstring kInstances = L"SOFTWARE\\NORVEX\\Arvix.drv\\instances";
inline const std::wstring kParameters = L"SOFTWARE\\NORVEX\\Arvix.drv\\parameters";

// Polls `done` until it holds or the deadline passes.
inline bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds deadline = 10s) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
}

// Counts the calls of a store's update callback (any thread).
struct CallbackCounter {
  std::atomic<int> calls{0};
  std::function<void()> Callback() {
    return [this] { calls.fetch_add(1); };
  }
};

// The registry tool next to the test program: another process that writes
// the registry, as the service or a person would.
inline platform::RunResult Reg(const std::vector<std::string>& args) {
  std::vector<std::string> argv{(platform::ExecutableFolder() / "arvix-reg").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return platform::RunProgram(argv, {}, 30s);
}

class StoreTest : public ::testing::Test {
 protected:
  reg::Key Make(const std::wstring& path, reg::Hive hive = reg::Hive::kLocalMachine) {
    reg::Key key;
    EXPECT_EQ(reg::Key::Create(hive, path, reg::kKeyAllAccess, key), 0u);
    return key;
  }
  // The names of a key's values in the order they were first written.
  std::vector<std::string> ValueNames(const std::wstring& path, reg::Hive hive = reg::Hive::kLocalMachine) {
    reg::Key key;
    std::vector<std::string> names;
    if (reg::Key::Open(hive, path, reg::kKeyRead, key) != 0) return names;
    std::wstring name;
    for (uint32_t i = 0; key.EnumValue(i, &name) == 0; ++i) names.push_back(platform::ToUtf8(name));
    return names;
  }
  std::vector<uint8_t> Raw(const std::wstring& path, const std::wstring& value) {
    reg::Key key;
    std::vector<uint8_t> data;
    uint32_t type = 0;
    if (reg::Key::Open(reg::Hive::kLocalMachine, path, reg::kKeyRead, key) == 0) key.QueryValue(value, &type, &data);
    return data;
  }
  // A fake service program: a shell script with `body`, run directly.
  std::filesystem::path FakeService(const std::string& name, const std::string& body) {
    const std::filesystem::path path = root_.Path() / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
    return path;
  }
  // A fake "arvix-service" that adds instance keys named FAKE#<n> with the
  // registry tool, removes them on "-r", and notes each call in calls.txt.
  std::filesystem::path WorkingService(const std::string& name = "service.sh", const std::string& add_exit = "0") {
    const std::string reg = (platform::ExecutableFolder() / "arvix-reg").string();
    const std::string dir = root_.Path().string();
    return FakeService(name, "echo \"$@\" >> '" + dir + "/calls.txt'\n"
                             "case \"$1\" in\n"
                             "-a) n=$(cat '" + dir + "/counter' 2>/dev/null || echo 0)\n"
                             "    echo $((n+1)) > '" + dir + "/counter'\n"
                             "    '" + reg + "' add 'HKLM\\SOFTWARE\\NORVEX\\Arvix.drv\\instances\\FAKE#'$n /f >/dev/null || exit 9\n"
                             "    echo \"FAKE#$n\"; exit " + add_exit + ";;\n"
                             "-r) '" + reg + "' delete 'HKLM\\SOFTWARE\\NORVEX\\Arvix.drv\\instances\\'\"$2\" /f >/dev/null;;\n"
                             "esac\n");
  }
  std::vector<std::string> ServiceCalls() {
    std::ifstream in(root_.Path() / "calls.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  arvix::testing::TempSystemRoot root_;
};

}  // namespace storetest
