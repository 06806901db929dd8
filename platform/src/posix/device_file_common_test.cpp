// What a device file does on both systems, against each system's stand-in
// for a driver (TestDevice): a scripted socket on Linux, a named pipe on
// Windows. A read gets what the test answered before it started, or waits;
// writes complete in full.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "device_file_test_support.h"
#include "platform/device_file.h"
#include "platform/device_wire.h"
#include "platform/error_codes.h"
#include "platform/text.h"
#ifdef _WIN32
#include "../win32/device_file_test_device.h"
#else
#include "device_file_test_device.h"
#endif

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing::PendingRequest;
using testing::TestDevice;

class DeviceFileCommonTest : public testing::DeviceFileFixture {
 protected:
  static std::shared_ptr<DeviceFile> OpenDevice(const TestDevice& device) {
    std::shared_ptr<DeviceFile> file;
    EXPECT_EQ(DeviceFile::Open(device.Path(), &file), 0u);
    return file;
  }
};

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> data(size);
  for (size_t k = 0; k < size; ++k) data[k] = static_cast<uint8_t>(k * 7 + seed);
  return data;
}

TEST_F(DeviceFileCommonTest, OpensTheLinkWithoutRegardToCaseAndRejectsOtherPaths) {
  TestDevice device;
  std::shared_ptr<DeviceFile> file;
  EXPECT_EQ(DeviceFile::Open(FoldCase(device.Path()), &file), 0u);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Path(), FoldCase(device.Path()));
  EXPECT_FALSE(file->IsClosed());

  const struct {
    std::wstring path;
    uint32_t error;
  } bad[] = {
      {L"", kErrorInvalidName},
      {L"\\\\?\\", kErrorInvalidName},
      {L"\\\\?\\\\Control", kErrorInvalidName},
      {L"ROOT#MEDIA#0000\\Control", kErrorInvalidName},
      {device.MissingPath(), kErrorFileNotFound},
  };
  for (const auto& c : bad) {
    std::shared_ptr<DeviceFile> none;
    EXPECT_EQ(DeviceFile::Open(c.path, &none), c.error) << ToUtf8(c.path);
    EXPECT_FALSE(none);
  }
}

TEST_F(DeviceFileCommonTest, MovesDataBothWaysAndReportsShortCompletions) {
  TestDevice device;
  auto file = OpenDevice(device);
  ASSERT_TRUE(file);
  std::vector<uint8_t> block = Pattern(2048, 3);
  uint32_t moved = 0;
  ASSERT_EQ(file->StartTransfer(IoDirection::kWrite, block.data(), 2048), kErrorIoPending);
  ASSERT_EQ(file->WaitTransfer(&moved), 0u);
  EXPECT_EQ(moved, 2048u);
  EXPECT_EQ(device.TakeWrite(), block);

  // A short completion is handed up as it is: the caller decides.
  const struct {
    size_t sent;
  } answers[] = {{2048}, {2040}, {1}};
  for (const auto& a : answers) {
    device.AnswerNextRead(Pattern(a.sent, 9));
    std::vector<uint8_t> in(2048, 0);
    ASSERT_EQ(file->StartTransfer(IoDirection::kRead, in.data(), 2048), kErrorIoPending);
    ASSERT_EQ(file->WaitTransfer(&moved), 0u) << a.sent;
    EXPECT_EQ(moved, a.sent);
    in.resize(moved);
    EXPECT_EQ(in, Pattern(a.sent, 9));
  }
}

TEST_F(DeviceFileCommonTest, RefusesBadSizesAndASecondRequest) {
  TestDevice device;
  auto file = OpenDevice(device);
  ASSERT_TRUE(file);
  std::vector<uint8_t> block(wire::kMaxTransferBytes + 8);
  EXPECT_EQ(file->StartTransfer(IoDirection::kWrite, block.data(), 0), kErrorInvalidParameter);
  EXPECT_EQ(file->StartTransfer(IoDirection::kRead, block.data(), wire::kMaxTransferBytes + 8),
            kErrorInvalidParameter);
  uint32_t moved = 0;
  EXPECT_EQ(file->WaitTransfer(&moved), kErrorInvalidParameter);  // nothing started
  // The largest request is taken whole.
  ASSERT_EQ(file->StartTransfer(IoDirection::kWrite, block.data(), wire::kMaxTransferBytes), kErrorIoPending);
  ASSERT_EQ(file->WaitTransfer(&moved), 0u);
  EXPECT_EQ(moved, wire::kMaxTransferBytes);
  EXPECT_EQ(device.TakeWrite().size(), wire::kMaxTransferBytes);
  ASSERT_EQ(file->StartTransfer(IoDirection::kRead, block.data(), 64), kErrorIoPending);
  EXPECT_EQ(file->StartTransfer(IoDirection::kRead, block.data(), 64), kErrorBusy);
  EXPECT_EQ(file->StartTransfer(IoDirection::kWrite, block.data(), 64), kErrorBusy);
  file->CancelIo();
  EXPECT_EQ(file->WaitTransfer(&moved), kErrorOperationAborted);
  EXPECT_EQ(moved, 0u);
}

TEST_F(DeviceFileCommonTest, CancelFromAnotherThreadWakesTheWaiterAndSparesTheNextRequest) {
  TestDevice device;
  auto file = OpenDevice(device);
  ASSERT_TRUE(file);
  {
    PendingRequest blocked(file, IoDirection::kRead, 512);
    EXPECT_FALSE(blocked.Finished(100ms));
    file->CancelIo();
    ASSERT_TRUE(blocked.Finished(5s));
    EXPECT_EQ(blocked.result.load(), kErrorOperationAborted);
  }
  // The handle stays usable, and a cancel with nothing pending does not
  // touch the request after it.
  file->CancelIo();
  device.AnswerNextRead(Pattern(256, 5));
  std::vector<uint8_t> in(256);
  uint32_t moved = 0;
  ASSERT_EQ(file->StartTransfer(IoDirection::kRead, in.data(), 256), kErrorIoPending);
  ASSERT_EQ(file->WaitTransfer(&moved), 0u);
  EXPECT_EQ(moved, 256u);
  EXPECT_EQ(in, Pattern(256, 5));
}

TEST_F(DeviceFileCommonTest, CloseFromAnotherThreadEndsTheWaitAndTheHandle) {
  TestDevice device;
  auto file = OpenDevice(device);
  ASSERT_TRUE(file);
  PendingRequest blocked(file, IoDirection::kRead, 128);
  EXPECT_FALSE(blocked.Finished(100ms));
  file->Close();
  ASSERT_TRUE(blocked.Finished(5s));
  EXPECT_EQ(blocked.result.load(), kErrorOperationAborted);
  EXPECT_TRUE(file->IsClosed());
  // The driver sees the handle closed while our reference still lives.
  EXPECT_TRUE(device.SawClose());
  std::vector<uint8_t> block(64);
  EXPECT_EQ(file->StartTransfer(IoDirection::kRead, block.data(), 64), kErrorInvalidHandle);
  file->Close();  // twice is fine
}

TEST_F(DeviceFileCommonTest, ADriverThatGoesAwayFailsThePendingRequest) {
  TestDevice device;
  auto file = OpenDevice(device);
  ASSERT_TRUE(file);
  PendingRequest blocked(file, IoDirection::kRead, 128);
  EXPECT_FALSE(blocked.Finished(100ms));
  device.Drop();
  ASSERT_TRUE(blocked.Finished(5s));
  EXPECT_EQ(blocked.result.load(), kErrorDeviceRemoved);
}

// Threads that cancel and close the file while another starts a request and
// waits for it, over and over: the waiter always wakes with the abort (or
// finds the handle closed before it started), nothing is closed twice or
// used after its close, and no handle is left behind.
TEST_F(DeviceFileCommonTest, CancelsAndClosesRacingAWaiterLeaveNoHandle) {
  const auto race = [](int rounds) {
    for (int round = 0; round < rounds; ++round) {
      TestDevice device;
      auto file = OpenDevice(device);
      ASSERT_TRUE(file);
      std::atomic<bool> go{false};
      PendingRequest blocked(file, IoDirection::kRead, 128);
      std::vector<std::thread> others;
      for (int t = 0; t < 4; ++t) {
        others.emplace_back([&go, file, t] {
          while (!go.load()) std::this_thread::yield();
          for (int k = 0; k < 20; ++k) {
            file->CancelIo();
            if (k == 5 * t + 3) file->Close();
          }
          file->Close();
        });
      }
      go = true;
      for (auto& t : others) t.join();
      ASSERT_TRUE(blocked.Finished(5s)) << "round " << round;
      const uint32_t result = blocked.result.load();
      EXPECT_TRUE(result == kErrorOperationAborted || result == kErrorInvalidHandle) << result;
      EXPECT_TRUE(file->IsClosed());
    }
  };
  race(2);  // the first rounds create what the system keeps for good
  const size_t before = testing::OpenHandleCount();
  race(40);
  EXPECT_EQ(testing::OpenHandleCount(), before);
}

// A registration may outlive the handle it was made for; ending it then,
// round after round, leaves no handle (nor thread or window) behind.
TEST_F(DeviceFileCommonTest, ARegistrationOutlivingItsHandleLeavesNothingBehind) {
  const auto rounds = [](int count) {
    for (int round = 0; round < count; ++round) {
      TestDevice device;
      auto file = OpenDevice(device);
      ASSERT_TRUE(file);
      std::unique_ptr<HandleNotification> registration;
      ASSERT_EQ(HandleNotification::Register(*file, [](HandleAction) {}, &registration), 0u);
      file->Close();
      file.reset();
      registration.reset();
    }
  };
  rounds(2);
  const size_t before = testing::OpenHandleCount();
  rounds(20);
  EXPECT_EQ(testing::OpenHandleCount(), before);
}

TEST_F(DeviceFileCommonTest, RegistersForAnOpenHandleOnly) {
  TestDevice device;
  auto file = OpenDevice(device);
  ASSERT_TRUE(file);
  std::unique_ptr<HandleNotification> registration;
  ASSERT_EQ(HandleNotification::Register(*file, [](HandleAction) {}, &registration), 0u);
  ASSERT_TRUE(registration);
  registration.reset();  // unregisters, with no notification in progress
  file->Close();
  EXPECT_EQ(HandleNotification::Register(*file, [](HandleAction) {}, &registration), kErrorInvalidHandle);
  EXPECT_FALSE(registration);
}

}  // namespace
}  // namespace platform
