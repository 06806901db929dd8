// A pass of the transfer loop allocates nothing: neither an ordinary pass
// through the library instance nor one whose transfer fails and is logged
// through the asynchronous logger. Built as a program of its own, because
// it replaces the allocation operators to count them per thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <vector>

#include "allocation_counter.h"
#include "logging/log.h"
#include "logging/log_start.h"
#include "logging/trace_events.h"
#include "platform/process.h"
#include "processing/transfer_loop.h"

namespace norvex {
namespace {

namespace fs = std::filesystem;

// Reads deliver a fixed block; every seventh write and every fifth read
// fail; the channel
// ends after `passes` reads. Nothing here allocates once constructed.
class QuietChannel : public CBlockChannel {
 public:
  explicit QuietChannel(int passes) : passes_(passes) {}
  bool IsUsable() const override { return reads_ < passes_; }
  bool Transfer(bool write, void* buffer, uint32_t bytes) override {
    if (write) return ++writes_ % 7 != 0;
    const bool ok = ++reads_ % 5 != 0;
    if (ok) std::memset(buffer, 0x11, bytes);
    return ok;
  }
  bool HandleDriverFailure(const CDriverOwner&) override { return false; }

 private:
  const int passes_;
  int reads_ = 0;
  int writes_ = 0;
};

class Owner : public CDriverOwner {
 public:
  bool IsStopRequested() const override { return false; }
  bool IsReloadRequested() const override { return false; }
  std::wstring GetDisplayName() const override { return L"Desk"; }
};

TEST(TransferLoopAllocationTest, PassesAllocateNothing) {
  logging::CapturedLog log;
  logging::StartAsyncLogging();
  helper::CDynLoader loader;
  ASSERT_TRUE(loader.LoadProcessingLibrary(L"norvex.arvix.so"));
  const fs::path folder =
      fs::temp_directory_path() / ("transfer_loop_allocation_" + std::to_string(platform::CurrentProcessId()));
  library::CInstance wrapper(&loader);
  ASSERT_TRUE(wrapper.Create(folder.string()));
  std::vector<int32_t> audio(2 * static_cast<size_t>(loader.GetChunkSizeInFrames()()), 0);
  std::atomic<bool> stop{false}, reload{false};
  Owner owner;
  CPublishedName name(L"A device name long enough not to fit any small-string buffer");
  platform::Event wake;
  const TransferContext context{.library = &loader,
                                .wrapper = &wrapper,
                                .buffer_in = wrapper.BufferIn(),
                                .buffer_out = wrapper.BufferOut(),
                                .audio = audio,
                                .stop = &stop,
                                .reload = &reload,
                                .owner = &owner,
                                .name = &name,
                                .wake = &wake};

  // The process's trace provider exists from the start of a run on.
  trace::Provider();
  QuietChannel channel(200);
  const long before = dsp_test::Allocations();
  const int64_t passes = RunTransferLoop(channel, context);
  const long allocations = dsp_test::Allocations() - before;
  EXPECT_GE(passes, 200);  // a failed write reads nothing: that pass comes on top
  EXPECT_EQ(allocations, 0);
  // The failures were logged, through the asynchronous logger.
  EXPECT_TRUE(log.WaitFor(L"Failed to write audio to driver for A device name", std::chrono::seconds(5)));
  EXPECT_TRUE(log.WaitFor(L"Failed to read audio from driver for A device name", std::chrono::seconds(5)));
  logging::StopAsyncLogging();
  wrapper.Close();
  fs::remove_all(folder);
}

}  // namespace
}  // namespace norvex
