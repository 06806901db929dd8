#pragma once
// The Windows stand-in for a driver in the device file tests: the server
// end of a fresh message pipe, which the test answers (or does not), so
// the requests are real overlapped ReadFile / WriteFile calls, cancelled
// with CancelIoEx and ended by CloseHandle. TestDevice is the face the
// tests shared with Linux see (platform/src/posix/device_file_test_device.h
// is the other).
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/device_wire.h"

namespace platform::testing {

class TestDevice {
 public:
  TestDevice() {
    static std::atomic<int> serial{0};
    name_ = L"arvix-device-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++serial);
    server_ = ::CreateNamedPipeW((L"\\\\.\\pipe\\" + name_).c_str(), PIPE_ACCESS_DUPLEX,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
    EXPECT_NE(server_, INVALID_HANDLE_VALUE) << ::GetLastError();
  }
  ~TestDevice() { Drop(); }
  TestDevice(const TestDevice&) = delete;
  TestDevice& operator=(const TestDevice&) = delete;

  // "<link>\<file>" with the pipe folder as the link.
  std::wstring Path() const { return L"\\\\?\\pipe\\" + name_; }
  std::wstring MissingPath() const { return Path() + L"-missing"; }

  // Answers the next read: the pipe keeps the message until the client
  // reads it.
  void AnswerNextRead(const std::vector<uint8_t>& data) {
    DWORD n = 0;
    EXPECT_TRUE(::WriteFile(server_, data.data(), static_cast<DWORD>(data.size()), &n, nullptr)) << ::GetLastError();
  }
  // The oldest message from the client; empty when none arrives in time.
  std::vector<uint8_t> TakeWrite() {
    if (WaitForPipe() != Pipe::kData) return {};
    std::vector<uint8_t> data(wire::kMaxTransferBytes);
    DWORD n = 0;
    if (!::ReadFile(server_, data.data(), static_cast<DWORD>(data.size()), &n, nullptr)) return {};
    data.resize(n);
    return data;
  }
  bool SawClose() { return WaitForPipe() == Pipe::kClosed; }
  // Ends the server end, as a driver that goes away.
  void Drop() {
    if (server_ != INVALID_HANDLE_VALUE) ::CloseHandle(server_);
    server_ = INVALID_HANDLE_VALUE;
  }

 private:
  enum class Pipe { kData, kClosed, kTimeout };
  // Waits (bounded) until the client has written or closed its end.
  Pipe WaitForPipe() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
      DWORD available = 0;
      if (!::PeekNamedPipe(server_, nullptr, 0, nullptr, &available, nullptr)) return Pipe::kClosed;
      if (available > 0) return Pipe::kData;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return Pipe::kTimeout;
  }

  std::wstring name_;
  HANDLE server_ = INVALID_HANDLE_VALUE;
};

// How many handles the process holds, for the leak checks. Wine's
// GetProcessHandleCount answers 0 whatever the process holds, so the handle
// values are asked one by one where it does.
inline size_t OpenHandleCount() {
  DWORD count = 0;
  if (::GetProcessHandleCount(::GetCurrentProcess(), &count) && count != 0) return count;
  size_t valid = 0;
  for (uintptr_t value = 4; value < (uintptr_t{1} << 16); value += 4) {
    DWORD flags = 0;
    if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++valid;
  }
  return valid;
}

// The shared tests need nothing set up on Windows.
using DeviceFileFixture = ::testing::Test;

}  // namespace platform::testing
