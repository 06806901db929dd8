#pragma once
// What the device file tests of both systems share: a request run to its
// end on a thread of its own, so that a test can cancel or close it
// meanwhile.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "platform/device_file.h"
#include "platform/error_codes.h"

namespace platform::testing {

struct PendingRequest {
  PendingRequest(std::shared_ptr<DeviceFile> file, IoDirection direction, uint32_t bytes)
      : buffer(bytes), thread([this, file, direction, bytes] {
          uint32_t rc = file->StartTransfer(direction, buffer.data(), bytes);
          if (rc == kErrorIoPending) rc = file->WaitTransfer(&moved);
          result = rc;
          done = true;
        }) {}
  ~PendingRequest() { thread.join(); }
  // Whether the request ended within `within`.
  bool Finished(std::chrono::milliseconds within) {
    const auto end = std::chrono::steady_clock::now() + within;
    while (!done && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done;
  }
  std::vector<uint8_t> buffer;
  uint32_t moved = 0;
  std::atomic<uint32_t> result{0};
  std::atomic<bool> done{false};
  std::thread thread;
};

}  // namespace platform::testing
