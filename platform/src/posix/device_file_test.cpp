// Device files and handle notifications against a scripted driver: a
// socket in the devices folder that answers the way the driver host does,
// or not at all, as each test needs.
#include "platform/device_file.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/device_wire.h"
#include "platform/error_codes.h"
#include "platform/local_socket.h"
#include "platform/text.h"
#include "device_file_test_support.h"
#include "registry_test_support.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing::PendingRequest;
constexpr auto kDeadline = 3s;
const std::wstring kLink = L"\\\\?\\ROOT#MEDIA#0000#{ac4d81cc-5790-417e-9279-43f839fae574}";

// How the scripted driver answers a request.
enum class Answer { kFull, kShort, kNever };

// A driver for one interface: accepts connections, answers opens with
// handle 7, and requests as told. Everything it received is recorded.
class ScriptedDriver {
 public:
  ScriptedDriver() {
    std::filesystem::create_directories(wire::DevicesFolder());
    EXPECT_EQ(LocalSocket::Listen(wire::DevicesFolder(), ToUtf8(kLink), listener_), 0u);
    listener_.SetNonBlocking(true);
    thread_ = std::thread([this] { Run(); });
  }
  ~ScriptedDriver() {
    stop_.Set();
    thread_.join();
  }

  void SetAnswer(Answer a) { answer_ = a; }
  // Sends a handle event to every notification connection.
  void SendEvent(uint32_t event) {
    std::lock_guard lock(mutex_);
    for (auto* c : subscribers_) c->Send(wire::Header{wire::kEvent, 7, event, 0});
  }
  // Sends a completion for `seq` to the last request connection.
  void SendLateCompletion(uint32_t seq, uint32_t bytes) {
    std::lock_guard lock(mutex_);
    std::vector<uint8_t> junk(bytes, 0xEE);
    last_->Send(wire::Header{wire::kComplete, seq, 0, bytes}, junk.data(), junk.size());
  }
  // Ends every connection, as a driver that goes away.
  void DropConnections() {
    std::lock_guard lock(mutex_);
    for (auto& c : connections_) c->Shutdown();
    subscribers_.clear();
  }

  struct Seen {
    std::vector<std::string> opened;
    std::vector<wire::Header> requests;
    std::vector<uint32_t> cancels;
    int closed = 0;
  };
  Seen Snapshot() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  bool WaitFor(const std::function<bool(const Seen&)>& done) {
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < end) {
      if (done(Snapshot())) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

 private:
  void Run() {
    std::vector<uint8_t> buffer(wire::kMaxTransferBytes);
    for (;;) {
      std::vector<pollfd> fds{{stop_.NativeHandle(), POLLIN, 0}, {listener_.NativeHandle(), POLLIN, 0}};
      {
        std::lock_guard lock(mutex_);
        for (auto& c : connections_) fds.push_back({dead_.count(c.get()) ? -1 : c->NativeHandle(), POLLIN, 0});
      }
      ::poll(fds.data(), fds.size(), 100);
      if (fds[0].revents & POLLIN) return;
      std::lock_guard lock(mutex_);
      if (fds[1].revents & POLLIN) {
        auto c = std::make_unique<LocalSocket>();
        if (listener_.Accept(*c) == 0 && c->Valid()) connections_.push_back(std::move(c));
      }
      for (size_t i = 2; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        LocalSocket* c = connections_[i - 2].get();
        wire::Header h;
        const ReceiveResult r = c->Receive(h, buffer.data(), buffer.size(), true);
        if (r.end) {
          ++seen_.closed;
          dead_.insert(c);  // stop polling it; pointers to it stay valid
          continue;
        }
        if (h.type == wire::kOpen) {
          seen_.opened.emplace_back(reinterpret_cast<char*>(buffer.data()), r.payload);
          c->Send(wire::Header{wire::kReply, 7, 0, 0});
        } else if (h.type == wire::kNotify) {
          subscribers_.push_back(c);
          c->Send(wire::Header{wire::kReply, 0, h.seq == 7 ? 0u : kErrorInvalidHandle, 0});
        } else if (h.type == wire::kCancel) {
          seen_.cancels.push_back(h.seq);
        } else if (h.type == wire::kWrite || h.type == wire::kRead) {
          seen_.requests.push_back(h);
          last_ = c;
          const uint32_t asked = h.type == wire::kWrite ? static_cast<uint32_t>(r.payload) : h.length;
          if (answer_ == Answer::kNever) continue;
          const uint32_t n = answer_ == Answer::kShort ? asked - 8 : asked;
          std::vector<uint8_t> data(n);
          for (uint32_t k = 0; k < n; ++k) data[k] = static_cast<uint8_t>(k * 7 + h.seq);
          const bool read = h.type == wire::kRead;
          c->Send(wire::Header{wire::kComplete, h.seq, 0, n}, read ? data.data() : nullptr, read ? n : 0);
        }
      }
    }
  }

  LocalSocket listener_;
  Event stop_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<LocalSocket>> connections_;
  std::vector<LocalSocket*> subscribers_;
  std::set<LocalSocket*> dead_;
  LocalSocket* last_ = nullptr;
  std::atomic<Answer> answer_{Answer::kFull};
  Seen seen_;
  std::thread thread_;
};

class DeviceFileTest : public registry::testing::RegistryTest {
 protected:
  std::shared_ptr<DeviceFile> OpenControl() {
    std::shared_ptr<DeviceFile> file;
    EXPECT_EQ(DeviceFile::Open(kLink + L"\\Control", &file), 0u);
    return file;
  }
};

TEST_F(DeviceFileTest, OpensByLinkAndFileNameAndRejectsOtherPaths) {
  ScriptedDriver driver;
  std::shared_ptr<DeviceFile> file;
  // The link matches without regard to case, as on Windows.
  EXPECT_EQ(DeviceFile::Open(FoldCase(kLink) + L"\\Control", &file), 0u);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->HandleId(), 7u);
  ASSERT_TRUE(driver.WaitFor([](const auto& s) { return s.opened.size() == 1; }));
  EXPECT_EQ(driver.Snapshot().opened[0], "Control");

  const struct {
    std::wstring path;
    uint32_t error;
  } bad[] = {
      {L"", kErrorInvalidName},
      {L"\\\\?\\", kErrorInvalidName},
      {L"ROOT#MEDIA#0000\\Control", kErrorInvalidName},
      {L"\\\\?\\ROOT#MEDIA#0009#{ac4d81cc-5790-417e-9279-43f839fae574}\\Control", kErrorFileNotFound},
  };
  for (const auto& c : bad) {
    std::shared_ptr<DeviceFile> none;
    EXPECT_EQ(DeviceFile::Open(c.path, &none), c.error) << ToUtf8(c.path);
    EXPECT_FALSE(none);
  }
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

TEST_F(DeviceFileTest, ReportsWhatTheDriverMoved) {
  ScriptedDriver driver;
  auto file = OpenControl();
  ASSERT_TRUE(file);
  std::vector<uint8_t> block(2048, 0x55);
  uint32_t moved = 0;
  ASSERT_EQ(file->StartTransfer(IoDirection::kWrite, block.data(), 2048), kErrorIoPending);
  ASSERT_EQ(file->WaitTransfer(&moved), 0u);
  EXPECT_EQ(moved, 2048u);
  ASSERT_EQ(file->StartTransfer(IoDirection::kRead, block.data(), 2048), kErrorIoPending);
  ASSERT_EQ(file->WaitTransfer(&moved), 0u);
  EXPECT_EQ(moved, 2048u);
  EXPECT_EQ(block[5], static_cast<uint8_t>(5 * 7 + 2));  // the driver's bytes for request 2

  // A short completion is handed up as it is: the caller decides.
  driver.SetAnswer(Answer::kShort);
  ASSERT_EQ(file->StartTransfer(IoDirection::kRead, block.data(), 2048), kErrorIoPending);
  ASSERT_EQ(file->WaitTransfer(&moved), 0u);
  EXPECT_EQ(moved, 2040u);
}

TEST_F(DeviceFileTest, RefusesBadSizesAndSecondRequestsWithoutSending) {
  ScriptedDriver driver;
  auto file = OpenControl();
  ASSERT_TRUE(file);
  std::vector<uint8_t> block(wire::kMaxTransferBytes + 8);
  EXPECT_EQ(file->StartTransfer(IoDirection::kWrite, block.data(), 0), kErrorInvalidParameter);
  EXPECT_EQ(file->StartTransfer(IoDirection::kRead, block.data(), wire::kMaxTransferBytes + 8),
            kErrorInvalidParameter);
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

TEST_F(DeviceFileTest, CancelWithNothingPendingSparesTheNextRequest) {
  ScriptedDriver driver;
  auto file = OpenControl();
  ASSERT_TRUE(file);
  file->CancelIo();
  std::vector<uint8_t> block(64);
  uint32_t moved = 0;
  ASSERT_EQ(file->StartTransfer(IoDirection::kWrite, block.data(), 64), kErrorIoPending);
  EXPECT_EQ(file->WaitTransfer(&moved), 0u);
  EXPECT_EQ(moved, 64u);
}

TEST_F(DeviceFileTest, CloseFromAnotherThreadEndsTheWaitAndTheHandle) {
  ScriptedDriver driver;
  auto file = OpenControl();
  ASSERT_TRUE(file);
  driver.SetAnswer(Answer::kNever);
  PendingRequest blocked(file, IoDirection::kWrite, 128);
  ASSERT_TRUE(driver.WaitFor([](const auto& s) { return s.requests.size() == 1; }));
  file->Close();
  ASSERT_TRUE(blocked.Finished(1s));
  EXPECT_EQ(blocked.result.load(), kErrorOperationAborted);
  // The driver sees the handle closed while our reference still lives.
  EXPECT_TRUE(driver.WaitFor([](const auto& s) { return s.closed >= 1; }));
  std::vector<uint8_t> block(64);
  EXPECT_EQ(file->StartTransfer(IoDirection::kRead, block.data(), 64), kErrorInvalidHandle);
}

TEST_F(DeviceFileTest, ADriverThatGoesAwayFailsThePendingRequest) {
  ScriptedDriver driver;
  auto file = OpenControl();
  ASSERT_TRUE(file);
  driver.SetAnswer(Answer::kNever);
  PendingRequest blocked(file, IoDirection::kRead, 128);
  ASSERT_TRUE(driver.WaitFor([](const auto& s) { return s.requests.size() == 1; }));
  driver.DropConnections();
  ASSERT_TRUE(blocked.Finished(1s));
  EXPECT_EQ(blocked.result.load(), kErrorDeviceRemoved);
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

TEST_F(DeviceFileTest, RegisteringForAClosedHandleFails) {
  ScriptedDriver driver;
  auto file = OpenControl();
  ASSERT_TRUE(file);
  file->Close();
  std::unique_ptr<HandleNotification> registration;
  EXPECT_EQ(HandleNotification::Register(*file, [](HandleAction) {}, &registration), kErrorInvalidHandle);
  EXPECT_FALSE(registration);
}

}  // namespace
}  // namespace platform
