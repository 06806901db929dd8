#pragma once
// Shared by the registry benchmarks: a scratch system root and percentiles.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace arvix::bench {

// A fresh system root (and user configuration folder) for the run, set in
// the environment so that this process and the ones it starts use it, and
// removed at the end.
class ScratchRoot {
 public:
  ScratchRoot() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() / ("arvix-bench-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
    ::setenv("ARVIX_SYSTEM_ROOT", path_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (path_ / "config").c_str(), 1);
  }
  ~ScratchRoot() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchRoot(const ScratchRoot&) = delete;
  ScratchRoot& operator=(const ScratchRoot&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The p-th percentile (0..100) by nearest rank.
inline double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size())));
  return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

}  // namespace arvix::bench
