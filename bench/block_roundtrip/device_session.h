#pragma once
// A virtual device for a benchmark: a fresh system root, the driver package
// installed, one device added, its driver host running with free-running
// clocks (so that only the transport is measured). Everything is stopped
// and removed again by the destructor.
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

class DeviceSession {
 public:
  DeviceSession() = default;
  ~DeviceSession();
  DeviceSession(const DeviceSession&) = delete;
  DeviceSession& operator=(const DeviceSession&) = delete;

  // False with a message when the device could not be made.
  bool Start(std::string* error);
  // The device's control interface.
  const std::wstring& Link() const { return link_; }

 private:
  std::filesystem::path root_;
  std::wstring link_;
};

// Percentile (0..100) of a sample, which it sorts.
double Percentile(std::vector<double>& values, double percent);

}  // namespace bench
