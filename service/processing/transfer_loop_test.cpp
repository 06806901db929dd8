// The transfer loop against a scripted channel: the order of writes and
// reads, what each write carries (silence first, then the block read one
// pass before, processed when there is a library instance), the handling
// of failed transfers, and the back-off that a stop ends at once.
#include "processing/transfer_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace norvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kFrames = 16;
constexpr size_t kSamples = 2 * kFrames;

// One transfer as the channel saw it.
struct Step {
  bool write;
  std::vector<int32_t> block;  // what was written, or what the read delivered
  bool ok;
};

// A channel that answers from a script: reads deliver numbered blocks, and
// a rule decides which transfers fail. It becomes unusable after
// `usable_passes` reads or at an explicit end.
class ScriptedChannel : public CBlockChannel {
 public:
  std::function<bool(int index, bool write)> fails = [](int, bool) { return false; };
  std::function<bool()> driver_failure = [] { return false; };
  int reads_until_unusable = 5;

  bool IsUsable() const override { return reads_ < reads_until_unusable; }
  bool Transfer(bool write, void* buffer, uint32_t bytes) override {
    EXPECT_EQ(bytes, kSamples * sizeof(int32_t));
    auto* samples = static_cast<int32_t*>(buffer);
    const int index = transfers_++;
    const bool ok = !fails(index, write);
    std::vector<int32_t> block(samples, samples + kSamples);
    if (!write) {
      ++reads_;
      if (ok) {
        block = Block(reads_);
        std::copy(block.begin(), block.end(), samples);
      }
    }
    std::lock_guard lock(mutex_);
    steps_.push_back({write, block, ok});
    return ok;
  }
  bool HandleDriverFailure(const CDriverOwner&) override {
    ++failures_handled;
    return driver_failure();
  }

  // The block of the n-th read (1-based): never silent, exact in float.
  static std::vector<int32_t> Block(int n) {
    std::vector<int32_t> block(kSamples);
    for (size_t i = 0; i < kSamples; ++i) block[i] = static_cast<int32_t>((n * 100 + i + 1) * 65536);
    return block;
  }
  std::vector<Step> Steps() const {
    std::lock_guard lock(mutex_);
    return steps_;
  }
  int Transfers() const { return transfers_.load(); }

  std::atomic<int> failures_handled{0};

 private:
  std::atomic<int> transfers_{0};
  std::atomic<int> reads_{0};
  mutable std::mutex mutex_;
  std::vector<Step> steps_;
};

class NoOwner : public CDriverOwner {
 public:
  bool IsStopRequested() const override { return false; }
  bool IsReloadRequested() const override { return false; }
  std::wstring GetDisplayName() const override { return L"Desk"; }
};

class TransferLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(loader_.LoadProcessingLibrary(L"norvex.arvix.so"));
    context_.library = &loader_;
    context_.audio = audio_;
    context_.stop = &stop_;
    context_.reload = &reload_;
    context_.owner = &owner_;
    context_.name = &name_;
    context_.wake = &wake_;
  }

  static const std::vector<int32_t>& Silence() {
    static const std::vector<int32_t> silence(kSamples, 0);
    return silence;
  }

  helper::CDynLoader loader_;
  std::vector<int32_t> audio_ = std::vector<int32_t>(kSamples, 0);
  std::atomic<bool> stop_{false}, reload_{false};
  NoOwner owner_;
  CPublishedName name_{L"Desk"};
  platform::Event wake_;
  TransferContext context_;
  ScriptedChannel channel_;
};

TEST_F(TransferLoopTest, WithoutLibraryInstanceEachReadBlockIsWrittenBackOnePassLater) {
  // No wrapper at all, or one whose library refused to make an instance
  // (InitProcess3 returned null: its save folder lies below a file).
  const fs::path file = fs::temp_directory_path() / ("transfer_loop_file_" + std::to_string(platform::CurrentProcessId()));
  std::ofstream(file) << "x";
  library::CInstance refused(&loader_);
  ASSERT_FALSE(refused.Create((file / "device").string()));
  for (library::CInstance* wrapper : {static_cast<library::CInstance*>(nullptr), &refused}) {
    SCOPED_TRACE(wrapper == nullptr ? "no wrapper" : "no library instance");
    ScriptedChannel channel;
    std::fill(audio_.begin(), audio_.end(), 0);
    context_.wrapper = wrapper;
    EXPECT_EQ(RunTransferLoop(channel, context_), 5);
    const std::vector<Step> steps = channel.Steps();
    ASSERT_EQ(steps.size(), 10u);
    for (size_t i = 0; i < steps.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(steps[i].write, i % 2 == 0) << "write, then read, in every pass";
      if (!steps[i].write) continue;
      const int pass = static_cast<int>(i / 2);
      EXPECT_EQ(steps[i].block, pass == 0 ? Silence() : ScriptedChannel::Block(pass));
    }
  }
  fs::remove(file);
}

TEST_F(TransferLoopTest, WithALibraryInstanceTheReadBlockIsProcessedAndWrittenNextPass) {
  // The stand-in library halves the audio with this state.
  const fs::path folder = fs::temp_directory_path() / ("transfer_loop_test_" + std::to_string(platform::CurrentProcessId()));
  fs::create_directories(folder);
  std::ofstream(folder / "state.json") << R"({"gain":-6.020599913279624,"operate":true})";
  platform::SetEnvironmentVariable("ARVIX_DSP_CHUNK_FRAMES", "16");
  library::CInstance wrapper(&loader_);
  ASSERT_TRUE(wrapper.Create(folder.string()));
  context_.wrapper = &wrapper;
  context_.buffer_in = wrapper.BufferIn();
  context_.buffer_out = wrapper.BufferOut();

  EXPECT_EQ(RunTransferLoop(channel_, context_), 5);
  const std::vector<Step> steps = channel_.Steps();
  ASSERT_EQ(steps.size(), 10u);
  EXPECT_EQ(steps[0].block, Silence()) << "nothing has been read before the first write";
  for (int pass = 1; pass < 5; ++pass) {
    SCOPED_TRACE(pass);
    const Step& written = steps[2 * pass];
    ASSERT_TRUE(written.write);
    const std::vector<int32_t> read = ScriptedChannel::Block(pass);
    for (size_t i = 0; i < kSamples; ++i) {
      EXPECT_NEAR(static_cast<double>(written.block[i]), read[i] * 0.5, 256.0) << i;
    }
  }
  wrapper.Close();
  fs::remove_all(folder);
  platform::SetEnvironmentVariable("ARVIX_DSP_CHUNK_FRAMES", "");
}

TEST_F(TransferLoopTest, FailedTransfersWhileTheDeviceStays) {
  struct Case {
    const char* label;
    std::function<bool(int, bool)> fails;
    // Expected (write?, block) of each transfer; block -1 = silence, 0 = not
    // checked, n = the n-th read block.
    std::vector<std::pair<bool, int>> expected;
  };
  const Case cases[] = {
      // The second read fails: the block is zero-filled, so the next write
      // sends silence.
      {"read fails", [](int index, bool) { return index == 3; },
       {{true, -1}, {false, 1}, {true, 1}, {false, 0}, {true, -1}, {false, 3}, {true, 3}, {false, 4}, {true, 4},
        {false, 5}}},
      // The second write fails: no read in that pass, and the unsent block
      // goes out again in the next.
      {"write fails", [](int index, bool) { return index == 2; },
       {{true, -1}, {false, 1}, {true, 1}, {true, 1}, {false, 2}, {true, 2}, {false, 3}, {true, 3}, {false, 4},
        {true, 4}, {false, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedChannel channel;
    channel.fails = c.fails;
    std::fill(audio_.begin(), audio_.end(), 0);
    RunTransferLoop(channel, context_);
    EXPECT_EQ(channel.failures_handled.load(), 1);
    const std::vector<Step> steps = channel.Steps();
    ASSERT_EQ(steps.size(), c.expected.size());
    for (size_t i = 0; i < steps.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(steps[i].write, c.expected[i].first);
      const int block = c.expected[i].second;
      if (block == -1) { EXPECT_EQ(steps[i].block, Silence()); }
      if (block > 0) { EXPECT_EQ(steps[i].block, ScriptedChannel::Block(block)); }
    }
  }
}

TEST_F(TransferLoopTest, ARemovalOrAStopEndsThePhase) {
  // The channel reports the device removed: the phase ends at once.
  channel_.fails = [](int index, bool) { return index == 1; };
  channel_.driver_failure = [] { return true; };
  EXPECT_EQ(RunTransferLoop(channel_, context_), 1);
  EXPECT_EQ(channel_.Steps().size(), 2u);
  EXPECT_EQ(channel_.failures_handled.load(), 1);

  // A stop makes the pending transfer fail: the loop leaves without asking
  // the channel what happened.
  ScriptedChannel stopped;
  stopped.fails = [&](int index, bool) {
    if (index == 2) stop_ = true;
    return index == 2;
  };
  EXPECT_EQ(RunTransferLoop(stopped, context_), 2);
  EXPECT_EQ(stopped.failures_handled.load(), 0);

  // A reload set before the phase starts: no transfer at all.
  stop_ = false;
  reload_ = true;
  ScriptedChannel reloading;
  EXPECT_EQ(RunTransferLoop(reloading, context_), 0);
  EXPECT_EQ(reloading.Transfers(), 0);
}

TEST(FailureBackoffTest, NoWaitForAFewFailuresThenGrowingUpToTheCap) {
  const std::pair<int, std::chrono::milliseconds> cases[] = {
      {0, 0ms}, {1, 0ms}, {kBackoffAfterFailures, 0ms}, {kBackoffAfterFailures + 1, 10ms},
      {kBackoffAfterFailures + 2, 20ms}, {kBackoffAfterFailures + 3, 40ms}, {kBackoffAfterFailures + 10, 1000ms},
      {1000000, 1000ms},
  };
  for (const auto& [consecutive, wait] : cases) EXPECT_EQ(FailureBackoff(consecutive), wait) << consecutive;
}

TEST_F(TransferLoopTest, AChannelThatFailsAtOnceBacksOffUntilTheStopWakesIt) {
  // Every transfer fails at once, as when the driver host has died. With an
  // hour's back-off the loop must sit still after kBackoffAfterFailures + 1
  // failed passes, and a stop must end the wait at once.
  channel_.fails = [](int, bool) { return true; };
  channel_.reads_until_unusable = 1 << 30;
  context_.backoff_first = std::chrono::hours(1);
  context_.backoff_cap = std::chrono::hours(1);
  std::atomic<bool> returned{false};
  std::thread loop([&] {
    RunTransferLoop(channel_, context_);
    returned = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (channel_.Transfers() < kBackoffAfterFailures + 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(channel_.Transfers(), kBackoffAfterFailures + 1) << "one failed write per pass, then the wait";
  EXPECT_FALSE(returned.load());

  stop_ = true;
  wake_.Set();
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!returned && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(returned.load()) << "the stop did not end the back-off";
  if (!returned) channel_.reads_until_unusable = 0;  // let the thread end anyway (after its wait)
  loop.join();
}

}  // namespace
}  // namespace norvex
