// The service's channel to a device (CDriver and HandleDriverFailure)
// against the driver host: whole-block transfers, cancellation, and the
// query-remove handshake ending in a cancelled removal, a removal, or a
// restart.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <thread>
#include <vector>

#include "devices/device_installation.h"
#include "devices/driver.h"
#include "devices/host_fixture.h"
#include "logging/log.h"
#include "logging/log_start.h"
#include "platform/device_file.h"
#include "platform/device_wire.h"
#include "platform/error_codes.h"
#include "platform/local_socket.h"
#include "platform/text.h"
#include "platform/pnp_store.h"

namespace norvex {
namespace {

using namespace std::chrono_literals;
using arvix::test::Eventually;

constexpr uint32_t kBlock = 256 * 8;  // 256 frames

std::vector<uint8_t> Pattern(size_t bytes, uint8_t seed) {
  std::vector<uint8_t> v(bytes);
  for (size_t i = 0; i < bytes; ++i) v[i] = static_cast<uint8_t>(seed + i * 31);
  return v;
}

// One request on an applications' side handle, to its end.
uint32_t Move(platform::DeviceFile& file, platform::IoDirection direction, void* data, uint32_t bytes,
              uint32_t* moved) {
  uint32_t rc = file.StartTransfer(direction, data, bytes);
  if (rc == platform::kErrorIoPending) rc = file.WaitTransfer(moved);
  return rc;
}

// Cancels the pending request of a handle when a deadline passes, so that a
// request that never completes fails the test instead of hanging it.
class Deadline {
 public:
  Deadline(std::shared_ptr<platform::DeviceFile> file, std::chrono::milliseconds after)
      : file_(std::move(file)), thread_([this, after] {
          std::unique_lock lock(mutex_);
          if (!wake_.wait_for(lock, after, [this] { return done_; })) file_->CancelIo();
        }) {}
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

 private:
  std::shared_ptr<platform::DeviceFile> file_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

class Owner : public CDriverOwner {
 public:
  bool IsStopRequested() const override { return stop; }
  bool IsReloadRequested() const override { return reload; }
  std::wstring GetDisplayName() const override { return L"Studio A"; }
  std::atomic<bool> stop{false}, reload{false};
};

// The audio loop's use of the channel, reduced to what the channel sees:
// open when closed or cancelled (retrying), then write and read one block
// per pass, and after a failure ask HandleDriverFailure.
class AudioLoop {
 public:
  AudioLoop(CDriver& driver, Owner& owner, std::wstring link)
      : driver_(driver), owner_(owner), link_(std::move(link)), thread_([this] { Run(); }) {}
  ~AudioLoop() {
    owner_.stop = true;
    driver_.Cancel();
    thread_.join();
  }
  std::atomic<int> opens{0}, failed_opens{0}, blocks{0}, removals{0};

 private:
  void Run() {
    std::vector<uint8_t> block(kBlock);
    while (!owner_.stop) {
      if (!driver_.IsOpen() || driver_.IsCancelled()) {
        if (!driver_.Open(link_)) {
          ++failed_opens;
          std::this_thread::sleep_for(20ms);
          continue;
        }
        ++opens;
      }
      if (!driver_.Transfer(true, block.data(), kBlock) || !driver_.Transfer(false, block.data(), kBlock)) {
        if (owner_.stop || owner_.reload) break;
        if (driver_.HandleDriverFailure(owner_)) ++removals;
        continue;
      }
      ++blocks;
    }
  }
  CDriver& driver_;
  Owner& owner_;
  std::wstring link_;
  std::thread thread_;
};

class ChannelTest : public arvix::test::HostFixture {
 protected:
  ChannelTest() : HostFixture(true, 500ms) {}
  void SetUp() override {
    HostFixture::SetUp();
    logging::StartAsyncLogging();
  }
  std::shared_ptr<platform::DeviceFile> OpenSide(const wchar_t* name) {
    std::shared_ptr<platform::DeviceFile> file;
    EXPECT_EQ(platform::DeviceFile::Open(link_ + L"\\" + name, &file), 0u);
    return file;
  }
};

TEST_F(ChannelTest, TransfersMoveWholeBlocksBetweenTheSides) {
  CDriver driver;
  ASSERT_TRUE(driver.Open(link_));
  EXPECT_EQ(driver.GetRemovalState(), RemovalState::Watching);
  auto player = OpenSide(L"Render");
  auto recorder = OpenSide(L"Capture");
  ASSERT_TRUE(player && recorder);

  const auto played = Pattern(kBlock, 3);
  uint32_t moved = 0;
  ASSERT_EQ(Move(*player, platform::IoDirection::kWrite, const_cast<uint8_t*>(played.data()), kBlock, &moved), 0u);
  std::vector<uint8_t> input(kBlock);
  ASSERT_TRUE(driver.Transfer(false, input.data(), kBlock));
  EXPECT_EQ(input, played);

  const auto processed = Pattern(kBlock, 77);
  ASSERT_TRUE(driver.Transfer(true, const_cast<uint8_t*>(processed.data()), kBlock));
  std::vector<uint8_t> heard(kBlock);
  ASSERT_EQ(Move(*recorder, platform::IoDirection::kRead, heard.data(), kBlock, &moved), 0u);
  EXPECT_EQ(moved, kBlock);
  EXPECT_EQ(heard, processed);
}

TEST_F(ChannelTest, BlocksOfTheWrongSizeFailAndTheChannelGoesOn) {
  CDriver driver;
  ASSERT_TRUE(driver.Open(link_));
  std::vector<uint8_t> buffer(platform::wire::kMaxTransferBytes + 8);
  for (const uint32_t bytes : {0u, 7u, 12u, platform::wire::kMaxTransferBytes + 8}) {
    EXPECT_FALSE(driver.Transfer(false, buffer.data(), bytes)) << bytes;
    EXPECT_FALSE(driver.Transfer(true, buffer.data(), bytes)) << bytes;
  }
  // An ordinary failure: the handle stays and HandleDriverFailure says so.
  Owner owner;
  EXPECT_FALSE(driver.HandleDriverFailure(owner));
  EXPECT_TRUE(driver.IsOpen());
  EXPECT_TRUE(driver.Transfer(false, buffer.data(), kBlock));
  EXPECT_TRUE(driver.Transfer(true, buffer.data(), platform::wire::kMaxTransferBytes));
}

TEST_F(ChannelTest, AShortCompletionIsAFailedTransfer) {
  SetDeviceParameter(instance_id_, L"ShortTransfers", 1);
  CDriver driver;
  ASSERT_TRUE(driver.Open(link_));
  std::vector<uint8_t> block(kBlock);
  EXPECT_FALSE(driver.Transfer(true, block.data(), kBlock));
  EXPECT_FALSE(driver.Transfer(false, block.data(), kBlock));
  Owner owner;
  EXPECT_FALSE(driver.HandleDriverFailure(owner));  // the device is still there
  SetDeviceParameter(instance_id_, L"ShortTransfers", 0);
  ASSERT_TRUE(driver.Open(link_));
  EXPECT_TRUE(driver.Transfer(true, block.data(), kBlock));
  EXPECT_TRUE(driver.Transfer(false, block.data(), kBlock));
}

TEST_F(ChannelTest, TheDeviceTakesOneChannelAtATime) {
  CDriver first, second;
  ASSERT_TRUE(first.Open(link_));
  EXPECT_FALSE(second.Open(link_));
  EXPECT_EQ(second.LastOpenError(), platform::kErrorSharingViolation);
  first.Close();
  // Closing is finished when Close returns: the device is free at once.
  EXPECT_TRUE(second.Open(link_));
  EXPECT_FALSE(first.Transfer(true, nullptr, kBlock));  // closed
}

TEST_F(ChannelTest, CancellingABlockedTransferReturnsAtOnceWithoutARemovalMessage) {
  logging::CapturedLog log;
  CDriver driver;
  ASSERT_TRUE(driver.Open(link_));
  auto player = OpenSide(L"Render");  // plays nothing yet: a free-running read waits for it
  std::atomic<bool> returned{false}, result{true};
  std::thread audio([&] {
    std::vector<uint8_t> block(kBlock);
    result = driver.Transfer(false, block.data(), kBlock);
    returned = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(returned);
  Owner owner;
  owner.stop = true;
  const auto cancelled_at = std::chrono::steady_clock::now();
  driver.Cancel();
  ASSERT_TRUE(Eventually([&] { return returned.load(); }, 1s));
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 500ms);
  audio.join();
  EXPECT_FALSE(result);
  EXPECT_TRUE(driver.IsCancelled());
  EXPECT_TRUE(driver.IsOpen());  // cancelling keeps the handle
  std::vector<uint8_t> block(kBlock);
  EXPECT_FALSE(driver.Transfer(true, block.data(), kBlock));
  // A stopping instance leaves; nothing says the device went away.
  EXPECT_TRUE(driver.HandleDriverFailure(owner));
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(log.Contains(L"Audio driver has been"));
  // A reopened channel works again.
  ASSERT_TRUE(driver.Open(link_));
  EXPECT_TRUE(driver.Transfer(true, block.data(), kBlock));
}

TEST_F(ChannelTest, ACancelledRemovalClosesAndReopensAtOnce) {
  logging::CapturedLog log;
  SetDeviceParameter(instance_id_, L"VetoRemoval", 1);
  CDriver driver;
  Owner owner;
  AudioLoop loop(driver, owner, link_);
  ASSERT_TRUE(Eventually([&] { return loop.blocks > 10; }));
  bool restart = false;
  EXPECT_TRUE(RemoveDevice(instance_id_, &restart));
  EXPECT_TRUE(restart);  // the device refused: it goes at the next restart
  EXPECT_TRUE(log.WaitFor(L"Audio driver has been tried removed, but cancelled for Studio A", 3s));
  EXPECT_FALSE(log.Contains(L"Audio driver has been removed"));
  EXPECT_EQ(loop.removals.load(), 1);
  const int blocks = loop.blocks;
  ASSERT_TRUE(Eventually([&] { return loop.opens == 2 && loop.blocks > blocks + 10; }));
  EXPECT_EQ(loop.failed_opens.load(), 0);
  platform::pnp::DeviceNode node;
  ASSERT_EQ(platform::pnp::ReadDeviceNode(instance_id_, &node), 0u);
  EXPECT_TRUE(node.remove_at_restart);
}

TEST_F(ChannelTest, ACompletedRemovalEndsTheChannel) {
  logging::CapturedLog log;
  CDriver driver;
  Owner owner;
  AudioLoop loop(driver, owner, link_);
  ASSERT_TRUE(Eventually([&] { return loop.blocks > 10; }));
  bool restart = true;
  EXPECT_TRUE(RemoveDevice(instance_id_, &restart));
  EXPECT_FALSE(restart);
  EXPECT_TRUE(log.WaitFor(L"Audio driver has been removed for Studio A", 3s));
  EXPECT_EQ(driver.GetRemovalState(), RemovalState::Removed);
  // Reopening fails while the device is gone.
  ASSERT_TRUE(Eventually([&] { return loop.failed_opens > 2; }));
  EXPECT_EQ(loop.opens.load(), 1);
  platform::pnp::DeviceNode node;
  EXPECT_EQ(platform::pnp::ReadDeviceNode(instance_id_, &node), platform::kErrorFileNotFound);
}

TEST_F(ChannelTest, AHandleKeptOpenLeavesTheRemovalToARestart) {
  // A holder that is never told (no notification) keeps its handle: the
  // system waits for it a bounded time, then gives up.
  std::shared_ptr<platform::DeviceFile> holder;
  ASSERT_EQ(platform::DeviceFile::Open(link_ + L"\\Control", &holder), 0u);
  bool restart = false;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(RemoveDevice(instance_id_, &restart));
  EXPECT_TRUE(restart);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  std::vector<uint8_t> block(kBlock);
  uint32_t moved = 0;
  EXPECT_EQ(Move(*holder, platform::IoDirection::kRead, block.data(), kBlock, &moved), 0u);
}

TEST_F(ChannelTest, AConnectionThatOpenedNothingEndsWithItsDevice) {
  platform::LocalSocket idle;
  ASSERT_EQ(platform::LocalSocket::Connect(platform::wire::DevicesFolder(), platform::ToUtf8(link_), idle), 0u);
  bool restart = true;
  ASSERT_TRUE(RemoveDevice(instance_id_, &restart));
  // The host has let go of the connection: an open sent now meets the end
  // of the connection, and the host (still serving) answers other requests.
  const std::string name = "Control";
  idle.Send(platform::wire::Header{platform::wire::kOpen, 0, 0, static_cast<uint32_t>(name.size())}, name.data(),
            name.size());
  platform::wire::Header reply;
  const platform::ReceiveResult r = idle.Receive(reply);
  EXPECT_TRUE(r.end);
  EXPECT_EQ(platform::pnp::HostCommand("ping", nullptr, 2000), 0u);
}

TEST_F(ChannelTest, ANameForAnUnknownDeviceIsNotRemoved) {
  bool restart = false;
  logging::CapturedLog log;
  EXPECT_FALSE(RemoveDevice(std::wstring(L"ROOT\\MEDIA\\0042"), &restart));
  EXPECT_TRUE(log.Contains(L"Did not find the Device ROOT\\MEDIA\\0042 to remove"));
  // Matching ignores letter case.
  EXPECT_TRUE(RemoveDevice(std::wstring(L"root\\media\\0000"), &restart));
}

// A control request of the free-running clock that waits on an application
// completes as soon as that application goes away: a read waiting for a
// player's audio, a write waiting for room in a recorder's buffer.
TEST_F(ChannelTest, ARequestWaitingOnAnApplicationEndsWhenTheApplicationGoes) {
  const struct {
    const wchar_t* side;
    platform::IoDirection direction;
  } cases[] = {{L"Render", platform::IoDirection::kRead}, {L"Capture", platform::IoDirection::kWrite}};
  for (const auto& c : cases) {
    std::shared_ptr<platform::DeviceFile> control;
    ASSERT_EQ(platform::DeviceFile::Open(link_ + L"\\Control", &control), 0u);
    auto application = OpenSide(c.side);
    ASSERT_TRUE(application);
    std::vector<uint8_t> block(kBlock);
    uint32_t moved = 0;
    if (c.direction == platform::IoDirection::kWrite) {
      // Fill the recorder's buffer until a write waits (and is cancelled).
      size_t written = 0;
      for (;;) {
        Deadline deadline(control, 500ms);
        if (Move(*control, c.direction, block.data(), kBlock, &moved) != 0) break;
        written += moved;
        ASSERT_LT(written, size_t{4} << 20);
      }
    }
    ASSERT_EQ(control->StartTransfer(c.direction, block.data(), kBlock), platform::kErrorIoPending);
    std::thread leave([&] {
      std::this_thread::sleep_for(50ms);
      application->Close();
    });
    uint32_t rc;
    {
      Deadline deadline(control, 5s);
      rc = control->WaitTransfer(&moved);
    }
    leave.join();
    EXPECT_EQ(rc, 0u) << (c.side);
    EXPECT_EQ(moved, kBlock);
    control->Close();
  }
}

// A removal whose handle holder lets go at once completes at once, not when
// the time the system grants the holder has passed.
class PromptRemovalTest : public arvix::test::HostFixture {
 protected:
  PromptRemovalTest() : HostFixture(true, 60s) {}
};

TEST_F(PromptRemovalTest, AHolderThatClosesAtOnceLetsTheRemovalCompleteAtOnce) {
  std::shared_ptr<platform::DeviceFile> holder;
  ASSERT_EQ(platform::DeviceFile::Open(link_ + L"\\Control", &holder), 0u);
  std::atomic<bool> completed{false};
  std::unique_ptr<platform::HandleNotification> notification;
  ASSERT_EQ(platform::HandleNotification::Register(
                *holder,
                [&](platform::HandleAction action) {
                  if (action == platform::HandleAction::kQueryRemove) holder->Close();
                  if (action == platform::HandleAction::kRemoveComplete) completed = true;
                },
                &notification),
            0u);
  std::string answer;
  // Far less than the minute the holder is granted.
  EXPECT_EQ(platform::pnp::HostCommand("remove " + platform::ToUtf8(instance_id_), &answer, 10000), 0u);
  EXPECT_EQ(answer, "removed");
  EXPECT_TRUE(Eventually([&] { return completed.load(); }, 5s));
}

// Answers of the driver host are read whole, however long: a list of
// hundreds of devices is longer than any fixed buffer the caller might
// guess.
TEST(HostCommandTest, ReadsAnAnswerOfAnyLength) {
  arvix::test::ProcessRoot root;
  std::filesystem::create_directories(platform::wire::DriverHostFolder());
  platform::LocalSocket listener;
  ASSERT_EQ(platform::LocalSocket::Listen(platform::wire::DriverHostFolder(), "host.sock", listener), 0u);
  std::string text;
  for (int i = 0; i < 600; ++i) {
    text += "ROOT\\MEDIA\\" + std::to_string(1000 + i) + "\t\\\\?\\ROOT#MEDIA#" + std::to_string(1000 + i) +
            "#{ac4d81cc-5790-417e-9279-43f839fae574}\t0\treal-time\n";
  }
  ASSERT_GT(text.size(), 40000u);
  std::thread host([&] {
    platform::LocalSocket client;
    if (listener.Accept(client) != 0) return;
    platform::wire::Header request;
    char command[64];
    client.Receive(request, command, sizeof command);
    client.Send(platform::wire::Header{platform::wire::kReply, 0, 0, static_cast<uint32_t>(text.size())}, text.data(),
                text.size());
  });
  std::string answer;
  EXPECT_EQ(platform::pnp::HostCommand("list", &answer, 5000), 0u);
  host.join();
  EXPECT_EQ(answer.size(), text.size());
  EXPECT_EQ(answer, text);
}

}  // namespace
}  // namespace norvex
