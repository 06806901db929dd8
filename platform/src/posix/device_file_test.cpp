// What device files and handle notifications do on the wire to the
// driver host, against a scripted driver (the behaviour both systems share
// is tested in device_file_common_test.cpp).
#include "platform/device_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "device_file_test_device.h"
#include "device_file_test_support.h"
#include "platform/device_wire.h"
#include "platform/error_codes.h"
#include "platform/text.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::kDeadline;
using testing::kLink;
using testing::PendingRequest;
using testing::ScriptedDriver;

class DeviceFileTest : public registry::testing::RegistryTest {
 protected:
  std::shared_ptr<DeviceFile> OpenControl() {
    std::shared_ptr<DeviceFile> file;
    EXPECT_EQ(DeviceFile::Open(kLink + L"\\Control", &file), 0u);
    return file;
  }
};

TEST_F(DeviceFileTest, OpensByLinkAndTellsTheDriverTheFileName) {
  ScriptedDriver driver;
  std::shared_ptr<DeviceFile> file;
  // The link matches without regard to case, as on Windows; the file name
  // reaches the driver as it was given.
  EXPECT_EQ(DeviceFile::Open(FoldCase(kLink) + L"\\Control", &file), 0u);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->HandleId(), 7u);
  ASSERT_TRUE(driver.WaitFor([](const auto& s) { return s.opened.size() == 1; }));
  EXPECT_EQ(driver.Snapshot().opened[0], "Control");
}

TEST_F(DeviceFileTest, AStaleSocketIsNoDevice) {
  {
    LocalSocket listener;
    std::filesystem::create_directories(wire::DevicesFolder());
    ASSERT_EQ(LocalSocket::Listen(wire::DevicesFolder(), ToUtf8(kLink), listener), 0u);
  }  // closed, its file left behind as by a driver that died
  std::shared_ptr<DeviceFile> file;
  EXPECT_EQ(DeviceFile::Open(kLink + L"\\Control", &file), kErrorFileNotFound);
}

TEST_F(DeviceFileTest, ARefusedSecondRequestReachesNoDriver) {
  ScriptedDriver driver;
  auto file = OpenControl();
  ASSERT_TRUE(file);
  std::vector<uint8_t> block(64);
  driver.SetAnswer(Answer::kNever);
  ASSERT_EQ(file->StartTransfer(IoDirection::kRead, block.data(), 64), kErrorIoPending);
  EXPECT_EQ(file->StartTransfer(IoDirection::kRead, block.data(), 64), kErrorBusy);
  ASSERT_TRUE(driver.WaitFor([](const auto& s) { return !s.requests.empty(); }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(driver.Snapshot().requests.size(), 1u);
  file->CancelIo();
  uint32_t moved;
  EXPECT_EQ(file->WaitTransfer(&moved), kErrorOperationAborted);
}

TEST_F(DeviceFileTest, CancelEndsABlockedWaitAndItsLateAnswerIsDropped) {
  ScriptedDriver driver;
  auto file = OpenControl();
  ASSERT_TRUE(file);
  driver.SetAnswer(Answer::kNever);
  {
    PendingRequest blocked(file, IoDirection::kRead, 512);
    ASSERT_TRUE(driver.WaitFor([](const auto& s) { return s.requests.size() == 1; }));
    EXPECT_FALSE(blocked.Finished(50ms));
    file->CancelIo();
    ASSERT_TRUE(blocked.Finished(1s));
    EXPECT_EQ(blocked.result.load(), kErrorOperationAborted);
  }
  // The cancelled request's late answer must not be taken for the next
  // one; the driver learns of the cancellation ahead of that next request.
  driver.SendLateCompletion(1, 512);
  driver.SetAnswer(Answer::kFull);
  std::vector<uint8_t> block(256);
  uint32_t moved = 0;
  ASSERT_EQ(file->StartTransfer(IoDirection::kRead, block.data(), 256), kErrorIoPending);
  ASSERT_EQ(file->WaitTransfer(&moved), 0u);
  EXPECT_EQ(moved, 256u);
  EXPECT_EQ(block[3], static_cast<uint8_t>(3 * 7 + 2));
  const auto seen = driver.Snapshot();
  ASSERT_EQ(seen.cancels.size(), 1u);
  EXPECT_EQ(seen.cancels[0], 1u);
  ASSERT_EQ(seen.requests.size(), 2u);
  EXPECT_EQ(seen.requests[1].seq, 2u);
}

class Recorder {
 public:
  void operator()(HandleAction a) {
    std::lock_guard lock(mutex_);
    actions_.push_back(a);
  }
  size_t Count() {
    std::lock_guard lock(mutex_);
    return actions_.size();
  }
  std::vector<HandleAction> WaitForCount(size_t n) {
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (actions_.size() >= n || std::chrono::steady_clock::now() > end) return actions_;
      }
      std::this_thread::sleep_for(2ms);
    }
  }

 private:
  std::mutex mutex_;
  std::vector<HandleAction> actions_;
};

TEST_F(DeviceFileTest, HandleNotificationsArriveInOrderAndOutliveTheHandle) {
  ScriptedDriver driver;
  auto file = OpenControl();
  ASSERT_TRUE(file);
  Recorder recorder;
  std::unique_ptr<HandleNotification> registration;
  ASSERT_EQ(HandleNotification::Register(*file, std::ref(recorder), &registration), 0u);
  driver.SendEvent(wire::kQueryRemove);
  EXPECT_EQ(recorder.WaitForCount(1), std::vector<HandleAction>{HandleAction::kQueryRemove});
  file->Close();  // the holder lets go; the registration still hears the outcome
  driver.SendEvent(wire::kQueryRemoveFailed);
  driver.SendEvent(wire::kRemoveComplete);
  EXPECT_EQ(recorder.WaitForCount(3),
            (std::vector<HandleAction>{HandleAction::kQueryRemove, HandleAction::kQueryRemoveFailed,
                                       HandleAction::kRemoveComplete}));
  // The driver ending its connections after a completed removal adds
  // nothing more.
  driver.DropConnections();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(recorder.Count(), 3u);
}

TEST_F(DeviceFileTest, ADriverThatVanishesIsASurpriseRemoval) {
  ScriptedDriver driver;
  auto file = OpenControl();
  ASSERT_TRUE(file);
  Recorder recorder;
  std::unique_ptr<HandleNotification> registration;
  ASSERT_EQ(HandleNotification::Register(*file, std::ref(recorder), &registration), 0u);
  driver.DropConnections();
  EXPECT_EQ(recorder.WaitForCount(1), std::vector<HandleAction>{HandleAction::kRemoveComplete});
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(recorder.Count(), 1u);
}

TEST_F(DeviceFileTest, ARegistrationEndedFromItsOwnCallbackEndsCleanly) {
  ScriptedDriver driver;
  auto file = OpenControl();
  ASSERT_TRUE(file);
  std::unique_ptr<HandleNotification> registration;
  Event ended;
  ASSERT_TRUE(ended.Valid());
  ASSERT_EQ(HandleNotification::Register(
                *file,
                [&](HandleAction) {
                  registration.reset();  // from the registration's own thread
                  ended.Set();
                },
                &registration),
            0u);
  driver.SendEvent(wire::kQueryRemove);
  EXPECT_TRUE(ended.Wait(std::chrono::seconds(5)));
  // The thread frees its state itself once its loop returns (the address
  // sanitizer's run would report it left behind or used after freeing).
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(registration, nullptr);
}

}  // namespace
}  // namespace platform
