#pragma once
// Test support for the configuration stores: a fresh system root, raw
// registry access beside the store, waits with deadlines, fake service
// programs and a callback counter. Include from *_test.cpp files only.
#include <gtest/gtest.h>

#include <algorithm>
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

#ifdef _WIN32
inline constexpr const char* kProgramSuffix = ".exe";
#else
inline constexpr const char* kProgramSuffix = "";
#endif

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

// The test's helper program next to the test program (see
// testing/store_test_program.cpp).
inline std::filesystem::path HelperProgram() {
  return platform::ExecutableFolder() / (std::string("store_test_program") + kProgramSuffix);
}

// Another process that writes the registry, as the service or a person
// would: the helper's "add" and "delete", shaped as the system's registry
// tool.
inline platform::RunResult Reg(const std::vector<std::string>& args) {
  std::vector<std::string> argv{HelperProgram().string()};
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
  // The names of a key's values, sorted: Windows lists values in the order
  // they were first written, Wine by name, and neither order is promised.
  std::vector<std::string> ValueNames(const std::wstring& path, reg::Hive hive = reg::Hive::kLocalMachine) {
    reg::Key key;
    std::vector<std::string> names;
    if (reg::Key::Open(hive, path, reg::kKeyRead, key) != 0) return names;
    std::wstring name;
    for (uint32_t i = 0; key.EnumValue(i, &name) == 0; ++i) names.push_back(platform::ToUtf8(name));
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<uint8_t> Raw(const std::wstring& path, const std::wstring& value) {
    reg::Key key;
    std::vector<uint8_t> data;
    uint32_t type = 0;
    if (reg::Key::Open(reg::Hive::kLocalMachine, path, reg::kKeyRead, key) == 0) key.QueryValue(value, &type, &data);
    return data;
  }
  // A fake service program: a copy of the helper program that follows
  // `script` (instructions a line, see testing/store_test_program.cpp).
  std::filesystem::path FakeService(const std::string& name, const std::string& script) {
    const std::filesystem::path path = root_.Path() / (name + kProgramSuffix);
    std::filesystem::copy_file(HelperProgram(), path, std::filesystem::copy_options::overwrite_existing);
    std::ofstream(std::filesystem::path(path).concat(".script")) << script << "\n";
    return path;
  }
  // A fake service program that adds instance keys named FAKE#<n> (ending
  // with `add_exit`), removes them on "-r", and notes each call in
  // calls.txt.
  std::filesystem::path WorkingService(const std::string& name = "service", const std::string& add_exit = "0") {
    return FakeService(name, "working " + add_exit);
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
