#pragma once
// The Linux stand-in for a driver in the device file tests: a socket in
// the devices folder that answers the way the driver host does, or not at
// all, as each test needs; and TestDevice, the face the tests shared with
// Windows see (platform/src/win32/device_file_test_device.h is the other).
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/device_wire.h"
#include "platform/error_codes.h"
#include "platform/event.h"
#include "platform/local_socket.h"
#include "platform/text.h"
#include "registry_test_support.h"

namespace platform::testing {

using namespace std::chrono_literals;
inline constexpr auto kDeadline = 3s;
inline const std::wstring kLink = L"\\\\?\\ROOT#MEDIA#0000#{ac4d81cc-5790-417e-9279-43f839fae574}";

// How the scripted driver answers a request.
// kScripted: writes complete in full and are kept for TakeWrite; a read is
// answered with what AnswerNextRead gave before it arrived, or never.
enum class Answer { kFull, kShort, kNever, kScripted };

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
    // The socket's file goes too, so that a later driver may listen there.
    listener_ = LocalSocket();
    std::error_code ec;
    std::filesystem::remove(wire::DevicesFolder() / ToUtf8(kLink), ec);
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
  // Answers the next read request that arrives with `data` (kScripted).
  void AnswerNextRead(std::vector<uint8_t> data) {
    std::lock_guard lock(mutex_);
    read_answers_.push_back(std::move(data));
  }
  // The bytes of the oldest write not taken yet (kScripted); empty when
  // none arrives in time.
  std::vector<uint8_t> TakeWrite() {
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (!writes_.empty()) {
          std::vector<uint8_t> data = std::move(writes_.front());
          writes_.pop_front();
          return data;
        }
      }
      if (std::chrono::steady_clock::now() > end) return {};
      std::this_thread::sleep_for(2ms);
    }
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
          if (answer_ == Answer::kScripted) {
            if (h.type == wire::kWrite) {
              writes_.emplace_back(buffer.begin(), buffer.begin() + r.payload);
              c->Send(wire::Header{wire::kComplete, h.seq, 0, asked});
            } else if (!read_answers_.empty()) {
              const std::vector<uint8_t>& data = read_answers_.front();
              const auto n = static_cast<uint32_t>(std::min<size_t>(h.length, data.size()));
              c->Send(wire::Header{wire::kComplete, h.seq, 0, n}, data.data(), n);
              read_answers_.pop_front();
            }
            continue;
          }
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
  std::deque<std::vector<uint8_t>> read_answers_;
  std::deque<std::vector<uint8_t>> writes_;
  std::thread thread_;
};

// What the shared tests need of a driver: reads wait until answered,
// writes complete in full, and the driver can be asked what it saw.
class TestDevice {
 public:
  TestDevice() { driver_.SetAnswer(Answer::kScripted); }
  std::wstring Path() const { return kLink + L"\\Control"; }
  // A well-formed path that no device answers.
  std::wstring MissingPath() const {
    return L"\\\\?\\ROOT#MEDIA#0009#{ac4d81cc-5790-417e-9279-43f839fae574}\\Control";
  }
  void AnswerNextRead(std::vector<uint8_t> data) { driver_.AnswerNextRead(std::move(data)); }
  std::vector<uint8_t> TakeWrite() { return driver_.TakeWrite(); }
  bool SawClose() {
    return driver_.WaitFor([](const ScriptedDriver::Seen& s) { return s.closed >= 1; });
  }
  void Drop() { driver_.DropConnections(); }

 private:
  ScriptedDriver driver_;
};

// How many descriptors the process holds, for the leak checks.
inline size_t OpenHandleCount() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// The fixture of the shared tests: a system root of their own, where the
// devices folder is.
using DeviceFileFixture = registry::testing::RegistryTest;

}  // namespace platform::testing
