#pragma once
// The transfer loop of a processing instance: one audio block per pass,
// processed by the library instance (when there is one), converted to the
// driver's format, written to the device, read back from it and converted
// into the library's input buffer for the next pass.
//
// Thread: the instance's audio thread only. A pass allocates nothing and
// logs only through the asynchronous logger. Other threads end the loop by
// setting the stop or reload flag, cancelling the channel and setting the
// wake event (the instance does all three).
//
// Failures: a transfer that fails while the device is still there is logged
// once (INFO, asynchronous) and the loop goes on; a read failure zero-fills
// the block. After kBackoffAfterFailures consecutive failed passes each
// further failure waits a little, longer each time up to the cap, so that a
// channel that fails at once (its driver host died) neither spins a core nor
// floods the log. The wait ends at once when the wake event is set.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>

#include "devices/driver.h"
#include "platform/event.h"
#include "processing/dyn_loader.h"
#include "processing/library_instance.h"
#include "processing/published_name.h"

namespace norvex {

// The loop's view of the device channel; CDriver is the real one.
class CBlockChannel {
 public:
  virtual ~CBlockChannel() = default;
  // True while the handle is open and the channel is not cancelled.
  virtual bool IsUsable() const = 0;
  virtual bool Transfer(bool write, void* buffer, uint32_t bytes) = 0;
  // After a failed transfer: true when the loop must end (see CDriver).
  virtual bool HandleDriverFailure(const CDriverOwner& owner) = 0;
};

// CBlockChannel over a CDriver (not owned).
class CDriverChannel final : public CBlockChannel {
 public:
  explicit CDriverChannel(CDriver& driver) noexcept : driver_(driver) {}
  bool IsUsable() const override { return driver_.IsOpen() && !driver_.IsCancelled(); }
  bool Transfer(bool write, void* buffer, uint32_t bytes) override { return driver_.Transfer(write, buffer, bytes); }
  bool HandleDriverFailure(const CDriverOwner& owner) override { return driver_.HandleDriverFailure(owner); }

 private:
  CDriver& driver_;
};

inline constexpr int kBackoffAfterFailures = 4;
inline constexpr std::chrono::milliseconds kBackoffFirstWait{10};
inline constexpr std::chrono::milliseconds kBackoffCap{1000};

// The wait after the `consecutive`-th failed pass in a row: none for the
// first kBackoffAfterFailures, then `first` doubling up to `cap`.
std::chrono::milliseconds FailureBackoff(int consecutive, std::chrono::milliseconds first = kBackoffFirstWait,
                                         std::chrono::milliseconds cap = kBackoffCap) noexcept;

// Everything one transfer phase works with; nothing here is owned.
struct TransferContext {
  helper::CDynLoader* library = nullptr;
  // The library instance; null (or one without an instance) moves the
  // audio unprocessed.
  library::CInstance* wrapper = nullptr;
  float* buffer_in = nullptr;   // the wrapper's input buffer (GetBufferIn)
  float* buffer_out = nullptr;  // the wrapper's output buffer (GetBufferOut)
  // The audio block in the driver's format: 2 x F samples. It keeps its
  // content from one phase to the next.
  std::span<int32_t> audio;
  const std::atomic<bool>* stop = nullptr;
  const std::atomic<bool>* reload = nullptr;
  const CDriverOwner* owner = nullptr;      // for HandleDriverFailure
  const CPublishedName* name = nullptr;     // for traces and messages
  platform::Event* wake = nullptr;          // ends a back-off wait; reset by the loop before it waits
  std::chrono::milliseconds backoff_first = kBackoffFirstWait;
  std::chrono::milliseconds backoff_cap = kBackoffCap;
};

// Runs passes until the reload or stop flag is set, the channel is not
// usable, or HandleDriverFailure ends the phase. Returns the number of
// passes started (the block counter of the traces ends there).
int64_t RunTransferLoop(CBlockChannel& channel, const TransferContext& context);

}  // namespace norvex
