/*
 * Runs a processing instance's audio passes: the block read in one pass is converted into the
 * library's input, processed in the next pass, converted back and written to the channel, then the
 * next block is read. A failed transfer either ends the loop (stop, reload, removal) or counts
 * towards FailureBackoff, whose wait is spent on the wake event. The flags, name and event in the
 * context are shared with other threads.
 */
#include "processing/transfer_loop.h"

#include <algorithm>

#include "logging/log.h"
#include "logging/trace_events.h"
#include "processing/trace_guid.h"

namespace norvex {

namespace {
// Both conversions use this format, matching the int32_t samples of the audio span.
constexpr int32_t kDriverFormat = kNvxFormatS32;
}  // namespace

std::chrono::milliseconds FailureBackoff(int consecutive, std::chrono::milliseconds first,
                                         std::chrono::milliseconds cap) noexcept {
  if (consecutive <= kBackoffAfterFailures) return std::chrono::milliseconds::zero();
  // Example with kBackoffAfterFailures 4: the 7th failure gives 2 doublings, so 10 ms becomes 40
  // ms; the clamp at 20 keeps the shift in range for huge counts.
  const int doublings = std::min(consecutive - kBackoffAfterFailures - 1, 20);
  return std::min(cap, first * (int64_t{1} << doublings));
}

int64_t RunTransferLoop(CBlockChannel& channel, const TransferContext& context) {
  helper::CDynLoader& library = *context.library;
  // With no instance, nothing converts or processes, so the block read in a pass goes out
  // unchanged in the next write.
  const NvxInstance instance =
      context.wrapper != nullptr && context.wrapper->HasInstance() ? context.wrapper->Handle() : nullptr;
  const int32_t sample_count = static_cast<int32_t>(context.audio.size());
  const uint32_t bytes = static_cast<uint32_t>(context.audio.size() * sizeof(int32_t));
  int32_t* const audio = context.audio.data();
  const auto stopping = [&] { return context.stop->load(); };
  const auto reloading = [&] { return context.reload->load(); };

  NameBuffer name_buffer;  // the published name, copied once per pass
  bool input_ready = false;
  int consecutive_failures = 0;
  int64_t counter = 0;
  for (;;) {
    // Checked before any transfer: a reload already set returns 0 with no transfer at all.
    if (reloading() || !channel.IsUsable()) break;
    const int64_t pass = counter++;
    const std::wstring_view name = context.name->Read(name_buffer);
    trace::Activity audio_loop(trace::kAudioLoop);
    audio_loop.Start(name, pass);

    // input_ready is true only after a successful read, so after a failed write the block already
    // in `audio` is sent again, and after a failed read the zeroed block goes out.
    if (instance != nullptr && input_ready) {
      trace::Activity processing(trace::kProcessingAudio);
      processing.Start(name, pass);
      // The nesting call is made only when the loader offers that function.
      if (NvxSetInstanceTracingProcessActivityFn nest = library.SetInstanceTracingProcessActivity()) {
        const NvxGuid activity = ActivityGuid(processing.Id());
        nest(instance, &activity);
      }
      library.ProcessAudio()(instance, library.GetBufferIn()(instance), library.GetBufferOut()(instance));
      processing.Stop(name, pass);
      trace::Activity converting(trace::kConvertingAudioOut);
      converting.Start(name, pass);
      // Overwrites `audio` with the processed output, which the write below sends.
      library.AudioConvertTo()(context.buffer_out, audio, sample_count, kDriverFormat);
      converting.Stop(name, pass);
      input_ready = false;
    }

    // After a failed transfer: true when the phase ends. A stop or reload
    // ends it with the open activities stopped automatically; otherwise the
    // channel decides whether the device went away, and an ordinary
    // failure is logged once.
    const auto phase_ends = [&](trace::Activity& step, const wchar_t* message) {
      if (reloading() || stopping()) return true;
      const bool removed = channel.HandleDriverFailure(*context.owner);
      if (!removed) { NLOG_ASYNC(LogSeverity::kInfo) << message << name; }
      step.Stop(name, pass);
      audio_loop.Stop(name, pass);
      return removed;
    };

    bool failed = false;
    trace::Activity writing(trace::kWritingAudio);
    writing.Start(name, pass);
    if (channel.Transfer(true, audio, bytes)) {
      writing.Stop(name, pass);
      trace::Activity reading(trace::kReadingAudio);
      reading.Start(name, pass);
      if (channel.Transfer(false, audio, bytes)) {
        reading.Stop(name, pass);
        if (instance != nullptr) {
          trace::Activity converting(trace::kConvertingAudioIn);
          converting.Start(name, pass);
          library.AudioConvertFrom()(audio, context.buffer_in, sample_count, kDriverFormat);
          converting.Stop(name, pass);
          input_ready = true;
        }
        audio_loop.Stop(name, pass);
      } else {
        if (phase_ends(reading, L"Failed to read audio from driver for ")) break;
        // Zero-filled so that the next write sends silence rather than whatever the failed read
        // left.
        std::fill_n(audio, sample_count, 0);
        failed = true;
      }
    } else {
      if (phase_ends(writing, L"Failed to write audio to driver for ")) break;
      failed = true;
    }
    if (stopping()) break;

    // Any pass without a failed transfer resets the count to zero.
    consecutive_failures = failed ? consecutive_failures + 1 : 0;
    const std::chrono::milliseconds wait = FailureBackoff(consecutive_failures, context.backoff_first, context.backoff_cap);
    // With no wake event the loop retries at once whatever the count.
    if (wait.count() > 0 && context.wake != nullptr) {
      // Reset before the flags are looked at: a stop or reload that comes
      // later sets the event again, so its wake-up is never lost.
      context.wake->Reset();
      if (!stopping() && !reloading()) context.wake->Wait(wait);
    }
  }
  return counter;
}

}  // namespace norvex
