#pragma once
// Support for the virtual device tests: a fresh system root that this
// process itself uses (the registry, the devices folder, the setup calls),
// and small helpers with deadlines.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/test_root.h"

namespace arvix::test {

// Points this process at a fresh system root and a private user hive, and
// runs it in the programs' folder (where the driver package is), for the
// lifetime of the object; everything is restored afterwards, and a driver
// host still running for the root is stopped.
class ProcessRoot {
 public:
  ProcessRoot();
  ~ProcessRoot();
  ProcessRoot(const ProcessRoot&) = delete;
  ProcessRoot& operator=(const ProcessRoot&) = delete;

  const TestRoot& Root() const { return root_; }
  const std::filesystem::path& Path() const { return root_.Path(); }

 private:
  TestRoot root_;
  std::optional<std::string> saved_root_, saved_config_;
  std::filesystem::path saved_cwd_;
};

// Runs one of the built programs (args[0] names it in the programs' folder)
// with the rest of `args`, waiting at most a minute for it to end.
platform::RunResult RunBuilt(const std::vector<std::string>& args, const platform::ProcessOptions& options);

// Polls `done` until it holds or the deadline passes.
bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds deadline = std::chrono::seconds(5));

}  // namespace arvix::test
