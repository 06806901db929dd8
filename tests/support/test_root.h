#pragma once
// A fresh system root for one process-level test, removed afterwards, and
// the paths of the programs under test.
#include <filesystem>
#include <map>
#include <string>

#include "platform/process_runner.h"

namespace arvix::test {

// Folder of the built programs (<build>/bin).
std::filesystem::path BinDir();

class TestRoot {
 public:
  TestRoot();
  ~TestRoot();
  TestRoot(const TestRoot&) = delete;
  TestRoot& operator=(const TestRoot&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // Options that point a child at this root (and at a private user hive).
  platform::ProcessOptions Options() const;

 private:
  std::filesystem::path path_;
};

}  // namespace arvix::test
