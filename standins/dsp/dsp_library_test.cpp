// Tests of the processing library stand-in as a host sees it: loaded from
// <build>/bin by the service's loader and called only through its exports.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/dynlib.h"
#include "platform/paths.h"
#include "processing/dyn_loader.h"

#include "allocation_counter.h"
#include "dsp_test_fixture.h"

namespace {

using namespace dsp_test;

// ---------------------------------------------------------------------------
// Settings and block size

TEST_F(DspLibraryTest, ReportsTheSettingsTheServiceAccepts) {
  // The fixed answers a host checks first: 48 kHz, two channels, one audio input and one output;
  // the version in a JSON "info" request must equal the exported version call.
  EXPECT_EQ(L().GetSampleRate()(), 48000);
  EXPECT_EQ(L().GetChannelCount()(), 2);
  EXPECT_EQ(L().GetAudioInputCount()(), 1);
  EXPECT_EQ(L().GetAudioOutputCount()(), 1);
  NvxInstance instance = Make();
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(Get(instance, R"({"info":{"version":null}})")["info"]["version"], L().GetVersion()());
}

// The block size is read from the environment once, when the library is
// loaded: the service sets other variables on other threads later, and a
// getenv racing a setenv may read freed memory. Each case loads a private
// copy of the library (another path is another load, with its own statics).
TEST_F(DspLibraryTest, ChunkSizeIsReadFromTheEnvironmentOnceWhenLoaded) {
  // value is the environment text (nullopt means unset) and frames the expected chunk size. By
  // these cases, 16 to 8192 are taken as they are, while 15, 8193, signs, trailing text and the
  // empty text all fall back to 256.
  struct Case {
    std::optional<std::string> value;
    int32_t frames;
  };
  const Case cases[] = {
      {std::nullopt, 256}, {"480", 480}, {"16", 16},   {"8192", 8192}, {"15", 256},
      {"8193", 256},       {"abc", 256}, {"12x", 256}, {"", 256},      {"-64", 256},
  };
  // The library is expected next to the test binary; each case copies it from there.
  const fs::path original = platform::ExecutableFolder() / "norvex.arvix.so";
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    // A fresh subfolder and path per case: loading the same path again would reuse the loaded
    // library and the value it already read.
    const fs::path copy = folder_ / ("copy" + std::to_string(index++)) / "norvex.arvix.so";
    fs::create_directories(copy.parent_path());
    fs::copy_file(original, copy);
    // Set before Load, since the library reads the variable only when it is loaded.
    ScopedEnv env("ARVIX_DSP_CHUNK_FRAMES", c.value);
    std::string error;
    platform::Library library = platform::Library::Load(copy, &error);
    ASSERT_TRUE(library.Loaded()) << error;
    const auto chunk = reinterpret_cast<NvxGetChunkSizeInFramesFn>(library.Symbol("arvix_GetChunkSizeInFrames"));
    const auto set_logger = reinterpret_cast<NvxSetLoggerCallbackFn>(library.Symbol("arvix_SetLoggerCallback"));
    const auto init = reinterpret_cast<NvxInitProcess2Fn>(library.Symbol("arvix_InitProcess2"));
    const auto frames_of = reinterpret_cast<NvxGetProcessChunkFramesFn>(library.Symbol("arvix_GetProcessChunkFrames"));
    const auto exit = reinterpret_cast<NvxExitProcessFn>(library.Symbol("arvix_ExitProcess"));
    ASSERT_TRUE(chunk && set_logger && init && frames_of && exit);
    // The logger is installed before the first query; Take then discards lines from earlier cases
    // so that the count below sees only this one.
    set_logger(&LogCollector::Callback);
    LogCollector::Take();

    EXPECT_EQ(chunk(), c.frames);
    // A later change of the environment is not read.
    ::setenv("ARVIX_DSP_CHUNK_FRAMES", "512", 1);
    EXPECT_EQ(chunk(), c.frames);
    // InitProcess2 takes no block size, so the instance must report the library's chunk size.
    NvxInstance instance = init(folder_.c_str(), nullptr);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(frames_of(instance), c.frames);
    exit(instance);

    // An unusable value is reported once, as a warning.
    const auto log = LogCollector::Take();
    // A warning is expected only for a set, non-empty value that fell back to 256; an unset or
    // empty variable counts as absent and stays silent.
    const bool rejected = c.value && !c.value->empty() && c.frames == 256;
    const auto warnings = std::count_if(log.begin(), log.end(), [](const auto& line) {
      // Severity 3 is the warning level in these tests; matching the quoted variable name keeps
      // other warnings out of the count.
      return line.first == 3 && line.second.find("ARVIX_DSP_CHUNK_FRAMES=\"") != std::string::npos;
    });
    EXPECT_EQ(warnings, rejected ? 1 : 0);
    // The logger is removed while the copy is still loaded; the copy goes away when `library`
    // leaves scope.
    set_logger(nullptr);
  }
}

TEST_F(DspLibraryTest, InitProcess3TakesTheCallersBlockSize) {
  struct Case {
    int32_t requested;
    int32_t frames;  // 0: creation fails
  };
  const int32_t library_frames = L().GetChunkSizeInFrames()();
  // 0 asks for the library's own size; 8 and 9000 lie outside the accepted 16 to 8192, and -1 is
  // invalid, so creation must fail for all three.
  for (const Case c : {Case{0, library_frames}, Case{480, 480}, Case{8, 0}, Case{9000, 0}, Case{-1, 0}}) {
    SCOPED_TRACE(c.requested);
    NvxInstance instance = Make(c.requested);
    if (c.frames == 0) {
      EXPECT_EQ(instance, nullptr);
    } else {
      ASSERT_NE(instance, nullptr);
      EXPECT_EQ(L().GetProcessChunkFrames()(instance), c.frames);
    }
  }
}

// ---------------------------------------------------------------------------
// Conversions

TEST_F(DspLibraryTest, ConvertInAndOutGivesBackEveryIntegerAFloatHolds) {
  // Each value has at most 24 significant bits, so it is exact as a float after division by 2^31,
  // and converting back must return it unchanged.
  const int32_t values[] = {0,
                            1,
                            -1,
                            123456,
                            -8388608,
                            16777215,
                            std::numeric_limits<int32_t>::min(),
                            1 << 30,
                            0x7FFFFF80,     // 2^31 - 128: the largest float below full scale
                            -0x7FFFFF80,
                            0x12345600,     // 24 significant bits
                            -0x0ABCDE00};
  const int32_t n = static_cast<int32_t>(std::size(values));
  std::vector<float> buffer(n);
  std::vector<int32_t> back(n, 42);
  // Format 5 is S32, as FormatTableAndUnknownFormats shows; counts are in samples, not frames.
  ASSERT_EQ(L().AudioConvertFrom()(values, buffer.data(), n, 5), 0);
  // back is filled with 42 beforehand, so a sample left unwritten would fail.
  ASSERT_EQ(L().AudioConvertTo()(buffer.data(), back.data(), n, 5), 0);
  for (int32_t i = 0; i < n; ++i) {
    EXPECT_EQ(back[i], values[i]) << "sample " << i;
    // The float side must be exactly value / 2^31, divided in double and rounded once, so -2^31
    // maps to -1.0.
    EXPECT_EQ(buffer[i], static_cast<float>(static_cast<double>(values[i]) / 2147483648.0));
  }
}

TEST_F(DspLibraryTest, ConvertOutRoundsAndClipsAtFullScale) {
  struct Case {
    float in;
    int32_t out;
  };
  // +1.0 maps to INT32_MAX because +2^31 does not fit; anything larger, +inf included, clips the
  // same, -1 and below give INT32_MIN, and NaN gives 0. The last two show rounding to nearest:
  // 1.75 steps become 2 and -1.25 steps become -1.
  const Case cases[] = {
      {1.0f, std::numeric_limits<int32_t>::max()},
      {1.5f, std::numeric_limits<int32_t>::max()},
      {std::numeric_limits<float>::infinity(), std::numeric_limits<int32_t>::max()},
      {-1.0f, std::numeric_limits<int32_t>::min()},
      {-7.0f, std::numeric_limits<int32_t>::min()},
      {-std::numeric_limits<float>::infinity(), std::numeric_limits<int32_t>::min()},
      {0.5f, 1 << 30},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {1.75f / 2147483648.0f, 2},   // rounds to nearest
      {-1.25f / 2147483648.0f, -1},
  };
  for (const Case& c : cases) {
    // Seeded with a sentinel, so an output the call left untouched would fail.
    int32_t out = 12345;
    ASSERT_EQ(L().AudioConvertTo()(&c.in, &out, 1, 5), 0);
    EXPECT_EQ(out, c.out) << "in " << c.in;
  }
}

TEST_F(DspLibraryTest, SixteenBitSamplesRoundTripExactly) {
  // All 65536 values, -32768 to 32767, through format 1 (S16) and back.
  std::vector<int16_t> all(65536);
  for (int i = 0; i < 65536; ++i) all[i] = static_cast<int16_t>(i - 32768);
  std::vector<float> buffer(all.size());
  std::vector<int16_t> back(all.size());
  ASSERT_EQ(L().AudioConvertFrom()(all.data(), buffer.data(), 65536, 1), 0);
  ASSERT_EQ(L().AudioConvertTo()(buffer.data(), back.data(), 65536, 1), 0);
  EXPECT_EQ(back, all);
}

TEST_F(DspLibraryTest, FormatTableAndUnknownFormats) {
  struct Case {
    int32_t format;
    const char* name;
    int32_t bytes;
  };
  for (const Case c : {Case{1, "S16", 2}, Case{4, "F32", 4}, Case{5, "S32", 4}}) {
    EXPECT_STREQ(L().GetFormatName()(c.format), c.name);
    EXPECT_EQ(L().GetFormatFromName()(c.name), c.format);
    EXPECT_EQ(L().GetBytesFromFormat()(c.format), c.bytes);
  }
  // The gaps 2 and 3 count as unknown too: no name, size -1, and both conversions fail with -1.
  for (int32_t unknown : {0, 2, 3, 6, -1}) {
    EXPECT_EQ(L().GetFormatName()(unknown), nullptr);
    EXPECT_EQ(L().GetBytesFromFormat()(unknown), -1);
    int32_t sample = 7;
    float value = 0;
    EXPECT_EQ(L().AudioConvertFrom()(&sample, &value, 1, unknown), -1);
    EXPECT_EQ(L().AudioConvertTo()(&value, &sample, 1, unknown), -1);
  }
  // Names match case-sensitively, and a null name is -1.
  EXPECT_EQ(L().GetFormatFromName()("s32"), -1);
  EXPECT_EQ(L().GetFormatFromName()(nullptr), -1);
}

TEST_F(DspLibraryTest, MonoAndStereoHelpers) {
  const float stereo[] = {1.0f, 0.0f, 0.5f, -0.5f, -1.0f, -0.25f};
  float mono[3];
  ASSERT_EQ(L().StereoToMono()(stereo, mono, 3), 0);
  // Each pair is averaged: (1 + 0) / 2 = 0.5, (0.5 - 0.5) / 2 = 0 and (-1 - 0.25) / 2 = -0.625.
  EXPECT_EQ(std::vector<float>(mono, mono + 3), (std::vector<float>{0.5f, 0.0f, -0.625f}));

  const float left[] = {1.0f, 0.5f}, right[] = {0.0f, 0.5f};
  ASSERT_EQ(L().StereoToMono_Planar()(left, right, mono, 2), 0);
  EXPECT_EQ(mono[0], 0.5f);
  EXPECT_EQ(mono[1], 0.5f);

  // In place: the mono samples sit in the first half of the stereo buffer.
  float buffer[6] = {0.1f, 0.2f, 0.3f, 9, 9, 9};
  // The three 9s must be overwritten by the duplicated samples.
  ASSERT_EQ(L().MonoToStereo()(buffer, buffer, 3), 0);
  EXPECT_EQ(std::vector<float>(buffer, buffer + 6), (std::vector<float>{0.1f, 0.1f, 0.2f, 0.2f, 0.3f, 0.3f}));

  float l[2], r[2];
  ASSERT_EQ(L().MonoToStereo_Planar()(mono, l, r, 2), 0);
  EXPECT_EQ(l[1], 0.5f);
  EXPECT_EQ(r[1], 0.5f);

  // Two S32 stereo frames: (0.5, 0) gives mono 0.25 and (-0.5, -0.25) gives -0.375.
  const int32_t live[] = {1 << 30, 0, -(1 << 30), -(1 << 29)};
  ASSERT_EQ(L().AudioMonoFromLiveStereo()(live, mono, 2, 5), 0);
  EXPECT_EQ(mono[0], 0.25f);
  EXPECT_EQ(mono[1], -0.375f);
  int32_t back[4];
  ASSERT_EQ(L().AudioMonoToLiveStereo()(mono, back, 2, 5), 0);
  // Back to S32, each mono value fills both channels: 0.25 is 1 << 29 and -0.375 is -(3 << 28).
  EXPECT_EQ(std::vector<int32_t>(back, back + 4),
            (std::vector<int32_t>{1 << 29, 1 << 29, -(3 << 28), -(3 << 28)}));
  // An unknown format, 9, fails.
  EXPECT_EQ(L().AudioMonoFromLiveStereo()(live, mono, 2, 9), -1);
}

// ---------------------------------------------------------------------------
// Processing

TEST_F(DspLibraryTest, UnityGainPassesTheDriverBlockUnchanged) {
  // At 0 dB with the default limiter on, S32 in, float processing and S32 out must return the
  // driver's samples exactly; three blocks make sure no ramp or limiter state shows.
  constexpr int kFrames = 256;
  NvxInstance instance = Make(kFrames);
  ASSERT_NE(instance, nullptr);
  std::mt19937 random(7);
  std::uniform_int_distribution<int32_t> dist(-(1 << 23), (1 << 23) - 1);
  std::vector<int32_t> driver(2 * kFrames), back(2 * kFrames);
  for (int round = 0; round < 3; ++round) {
    // Times 256 puts 24 significant bits in the top of 32, the shape a 24-bit driver delivers.
    for (int32_t& s : driver) s = dist(random) * 256;  // 24 significant bits
    ASSERT_EQ(L().AudioConvertFrom()(driver.data(), L().GetBufferIn()(instance), 2 * kFrames, 5), 0);
    ASSERT_EQ(L().ProcessAudio()(instance, L().GetBufferIn()(instance), L().GetBufferOut()(instance)), 0);
    ASSERT_EQ(L().AudioConvertTo()(L().GetBufferOut()(instance), back.data(), 2 * kFrames, 5), 0);
    EXPECT_EQ(back, driver) << "round " << round;
  }
}

TEST_F(DspLibraryTest, GainIsAppliedAfterAOneBlockRamp) {
  constexpr int kFrames = 128;
  NvxInstance instance = Make(kFrames);
  ASSERT_NE(instance, nullptr);
  const std::vector<float> input = Noise(kFrames, 0.5f, 3);
  // One block first, so the instance has settled at unity before the change.
  Run(instance, input);

  // -6.0206 dB is 20·log10(0.5), a linear factor of 0.5.
  Set(instance, R"({"settings":{"general":{"gain":-6.020599913279624}}})");
  const std::vector<float> ramp = Run(instance, input);
  // The factor falls steadily from 1 to 0.5 across the ramp block: no jump.
  float previous = 1.0f;
  for (int f = 0; f < kFrames; ++f) {
    const float factor = ramp[2 * f] / input[2 * f];
    EXPECT_LE(factor, previous + 1e-5f) << "frame " << f;
    EXPECT_GE(factor, 0.5f - 1e-5f) << "frame " << f;
    previous = factor;
  }
  // Frame 0 has already moved one step: 1 - 0.5/128 ≈ 0.9961.
  EXPECT_NEAR(ramp[0] / input[0], 1.0f - 0.5f / kFrames, 1e-4);

  const std::vector<float> steady = Run(instance, input);
  for (size_t i = 0; i < input.size(); ++i) EXPECT_NEAR(steady[i], 0.5f * input[i], 1e-6f) << i;

  // Above full scale: without the limiter the gain alone shapes the output.
  Set(instance, R"({"settings":{"general":{"gain":12,"limiter":false}}})");
  const std::vector<float> louder = Run(instance, input, 2);
  // 12 dB is a factor of 3.9810717; with the limiter off, noise of 0.5 goes past full scale
  // unchanged, and the returned block must be steady, past the ramp.
  for (size_t i = 0; i < input.size(); ++i) EXPECT_NEAR(louder[i], 3.9810717f * input[i], 1e-5f) << i;
}

TEST_F(DspLibraryTest, OperateOffIsABitExactBypass) {
  constexpr int kFrames = 256;
  NvxInstance instance = Make(kFrames);
  ASSERT_NE(instance, nullptr);
  // +9.5 dB, a factor of 2.9853826, which comes back at the end.
  Set(instance, R"({"settings":{"general":{"gain":9.5}}})");
  const std::vector<float> input = Noise(kFrames, 0.2f, 11);
  Run(instance, input, 2);

  Set(instance, R"({"settings":{"general":{"operate":false}}})");
  Run(instance, input);  // the crossfade block
  // After the crossfade, every block equals the input bit for bit, although the gain is still set.
  EXPECT_EQ(Run(instance, input, 3), input);
  // Processing in place on the caller's own buffer bypasses too.
  std::vector<float> in_place = input;
  ASSERT_EQ(L().ProcessAudio()(instance, in_place.data(), in_place.data()), 0);
  EXPECT_EQ(in_place, input);

  Set(instance, R"({"settings":{"general":{"operate":true}}})");
  const std::vector<float> back_on = Run(instance, input, 2);
  // Operate on again restores the 9.5 dB gain, 10^(9.5/20) ≈ 2.9853826.
  EXPECT_NEAR(back_on[10], 2.9853826f * input[10], 1e-5f);
}

TEST_F(DspLibraryTest, PlanarProcessingMatchesInterleaved) {
  constexpr int kFrames = 64;
  // Two instances in separate folders with equal settings, so their ramp and limiter states evolve
  // alike and can be compared sample for sample.
  NvxInstance a = Make(kFrames, folder_ / "a");
  NvxInstance b = Make(kFrames, folder_ / "b");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  Set(a, R"({"settings":{"general":{"gain":-3}}})");
  Set(b, R"({"settings":{"general":{"gain":-3}}})");
  const std::vector<float> input = Noise(kFrames, 0.7f, 5);
  std::vector<float> left(kFrames), right(kFrames), out_left(kFrames), out_right(kFrames);
  for (int f = 0; f < kFrames; ++f) {
    left[f] = input[2 * f];
    right[f] = input[2 * f + 1];
  }
  const float* planar_in[] = {left.data(), right.data()};
  float* planar_out[] = {out_left.data(), out_right.data()};
  for (int round = 0; round < 2; ++round) {
    // Two blocks each, so both compared blocks are past the ramp.
    ASSERT_EQ(L().ProcessAudio_Planar()(b, planar_in, planar_out), 0);
  }
  const std::vector<float> interleaved = Run(a, input, 2);
  for (int f = 0; f < kFrames; ++f) {
    EXPECT_EQ(out_left[f], interleaved[2 * f]);
    EXPECT_EQ(out_right[f], interleaved[2 * f + 1]);
  }
}

TEST_F(DspLibraryTest, StreamingDeliversWholeBlocksInOrder) {
  constexpr int kFrames = 64;
  NvxInstance instance = Make(kFrames);
  ASSERT_NE(instance, nullptr);
  // The largest packet is four blocks.
  EXPECT_EQ(L().GetMaxPacketFrame()(instance), 4 * kFrames);
  // 1000 frames in uneven packets, unity gain: the output is the input,
  // cut to whole blocks.
  std::vector<int32_t> input(2 * 1000);
  for (size_t i = 0; i < input.size(); ++i) {
    // Values spread over ±2^27 in steps of 4096 and in a scrambled order, so any sample that is
    // lost, repeated or reordered shows.
    input[i] = static_cast<int32_t>(static_cast<int64_t>((i * 7919) % 65536) - 32768) * 4096;
  }
  std::vector<int32_t> output;
  size_t sent = 0;
  // Packet sizes around the 64-frame block and across several blocks; after each packet up to 300
  // frames are pulled.
  const int packets[] = {1, 63, 64, 65, 200, 7, 256, 100};
  for (size_t p = 0; sent < 1000; ++p) {
    const int frames = std::min<int>(packets[p % std::size(packets)], static_cast<int>(1000 - sent));
    ASSERT_EQ(L().AddAudio()(instance, input.data() + 2 * sent, frames, 5), frames);
    sent += static_cast<size_t>(frames);
    std::vector<int32_t> chunk(2 * 300);
    const int32_t got = L().GetAudio()(instance, chunk.data(), 300, 5);
    ASSERT_GE(got, 0);
    output.insert(output.end(), chunk.begin(), chunk.begin() + 2 * got);
  }
  EXPECT_EQ(L().GetOutputCount()(instance), 0);
  // 1000 frames give 15 whole blocks, 960 frames; the remaining 40 wait in the input FIFO.
  ASSERT_EQ(output.size(), 2u * (1000 / kFrames) * kFrames);
  EXPECT_TRUE(std::equal(output.begin(), output.end(), input.begin()));

  // Padding completes the last block with silence.
  ASSERT_EQ(L().AddPadAudio()(instance, kFrames - 1000 % kFrames), kFrames - 1000 % kFrames);
  EXPECT_EQ(L().GetOutputCount()(instance), kFrames);
  // 4 · 64 + 1 = 257 frames is one over the largest packet and is refused.
  EXPECT_EQ(L().AddAudio()(instance, input.data(), 4 * kFrames + 1, 5), -1);
}

TEST_F(DspLibraryTest, AudioCallsDoNotAllocate) {
  constexpr int kFrames = 256;
  NvxInstance instance = Make(kFrames);
  ASSERT_NE(instance, nullptr);
  // Half scale: the +12 dB rounds drive the limiter into gain reduction.
  std::vector<int32_t> driver(2 * kFrames, 1 << 30), packet(2 * (kFrames + 17), 1 << 30);
  std::vector<float> left(kFrames, 0.1f), right(kFrames, -0.1f), mono(kFrames);
  const float* planar_in[] = {left.data(), right.data()};
  float* planar_out[] = {left.data(), right.data()};

  // The counter sees the library's allocations (here: a parameter set).
  const long before_check = dsp_test::Allocations();
  L().FreeParameters()(L().NewParameters()());
  ASSERT_GT(dsp_test::Allocations(), before_check);

  // Each round follows a different change, so the blocks ramp through different mixes of gain,
  // operate and limiter; in round two the planar call after the ramp to operate off also takes the
  // full bypass path.
  for (int round = 0; round < 4; ++round) {
    // Changes between blocks make the next block ramp.
    const char* changes[] = {
        R"({"settings":{"general":{"gain":12,"operate":true,"limiter":true,"limit":-6}}})",
        R"({"settings":{"general":{"gain":3,"operate":false}}})",
        R"({"settings":{"general":{"gain":-20,"operate":true,"limiter":false}}})",
        R"({"settings":{"general":{"gain":12,"limiter":true,"limit":-0.1}}})",
    };
    Set(instance, changes[round]);
    // Counted after Set, so only the audio-side calls below are measured.
    const long before = dsp_test::Allocations();
    float* in = L().GetBufferIn()(instance);
    float* out = L().GetBufferOut()(instance);
    L().AudioConvertFrom()(driver.data(), in, 2 * kFrames, 5);
    L().ProcessAudio()(instance, in, out);
    L().AudioConvertTo()(out, driver.data(), 2 * kFrames, 5);
    L().ProcessAudio_Planar()(instance, planar_in, planar_out);
    // kFrames + 17 frames leave a partial block queued, so later rounds push onto a FIFO that
    // already holds frames.
    L().AddAudio()(instance, packet.data(), kFrames + 17, 5);
    L().GetAudio()(instance, driver.data(), kFrames, 5);
    L().AudioMonoFromLiveStereo()(driver.data(), mono.data(), kFrames, 5);
    L().AudioMonoToLiveStereo()(mono.data(), driver.data(), kFrames, 5);
    L().SetInstanceTracingProcessActivity()(instance, nullptr);
    EXPECT_EQ(dsp_test::Allocations(), before) << "round " << round;
  }
}

// ---------------------------------------------------------------------------
// Level meters

struct Levels {
  // Levels in dBFS per channel: peak, held peak and RMS ("vu").
  float pk[2], hold[2], vu[2];
};

Levels ReadLevels(const json& side) {
  Levels levels{};
  for (int c = 0; c < 2; ++c) {
    levels.pk[c] = side["vu"]["pk"][c].get<float>();
    levels.hold[c] = side["vu"]["hold"][c].get<float>();
    levels.vu[c] = side["vu"]["vu"][c].get<float>();
  }
  return levels;
}

// A 1 kHz sine (48 samples a period, so its sampled peak is the amplitude)
// on the left, DC on the right.
void FeedSineAndDc(const CDynLoader& l, NvxInstance instance, int frames, double seconds, float sine_amplitude,
                   float dc, int64_t& position) {
  // Whole blocks only: 3 s at 48 kHz with 240 frames a block is 600 blocks.
  const int blocks = static_cast<int>(seconds * kRate / frames);
  float* in = l.GetBufferIn()(instance);
  for (int b = 0; b < blocks; ++b) {
    for (int f = 0; f < frames; ++f, ++position) {
      // position runs on across calls, so the sine continues without a phase jump from one feed to
      // the next.
      in[2 * f] = sine_amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * position / kRate));
      in[2 * f + 1] = dc;
    }
    l.ProcessAudio()(instance, in, l.GetBufferOut()(instance));
  }
}

TEST_F(DspLibraryTest, MetersReadPeakHoldAndRmsOfKnownSignals) {
  constexpr int kFrames = 240;
  NvxInstance instance = Make(kFrames);
  ASSERT_NE(instance, nullptr);
  // -6.02 dB halves the output, which the out readings below check.
  Set(instance, R"({"settings":{"general":{"gain":-6.020599913279624}}})");
  int64_t position = 0;
  FeedSineAndDc(L(), instance, kFrames, 3.0, 0.5f, 0.25f, position);

  const json vu = Get(instance, R"({"vu":null})")["vu"];
  const Levels in = ReadLevels(vu["in"]);
  const Levels out = ReadLevels(vu["out"]);
  EXPECT_FALSE(vu["in"]["standby"].get<bool>());
  // Sine of amplitude 0.5: peak -6.02 dBFS, RMS 3.01 dB lower.
  EXPECT_NEAR(in.pk[0], -6.02, 0.01);
  EXPECT_NEAR(in.hold[0], -6.02, 0.01);
  EXPECT_NEAR(in.vu[0], -9.03, 0.05);
  // DC of 0.25: every measure reads -12.04 dBFS.
  EXPECT_NEAR(in.pk[1], -12.04, 0.01);
  EXPECT_NEAR(in.hold[1], -12.04, 0.01);
  EXPECT_NEAR(in.vu[1], -12.04, 0.01);
  // The output is 6.02 dB lower.
  EXPECT_NEAR(out.pk[0], -12.04, 0.01);
  EXPECT_NEAR(out.vu[0], -15.05, 0.05);
  EXPECT_NEAR(out.pk[1], -18.06, 0.01);
  EXPECT_NEAR(out.vu[1], -18.06, 0.01);

  // Half a second of silence: the peak falls 20 dB/s, the hold stays, the
  // RMS decays with the 300 ms time constant (-7.24 dB after 0.5 s).
  FeedSineAndDc(L(), instance, kFrames, 0.5, 0.0f, 0.0f, position);
  Levels quiet = ReadLevels(Get(instance, R"({"vu":null})")["vu"]["in"]);
  // At 20 dB/s, 0.5 s of silence takes the peak 10 dB down.
  EXPECT_NEAR(quiet.pk[1], -12.04 - 10.0, 0.2);
  EXPECT_NEAR(quiet.hold[1], -12.04, 0.01);
  EXPECT_NEAR(quiet.vu[1], -12.04 - 7.24, 0.1);

  // When the 2 s hold ends (after 2 s of silence) the hold takes the peak of
  // that moment, 40 dB down, and keeps it while the peak goes on falling.
  FeedSineAndDc(L(), instance, kFrames, 2.0, 0.0f, 0.0f, position);
  quiet = ReadLevels(Get(instance, R"({"vu":null})")["vu"]["in"]);
  // After 2.5 s of silence the peak is 50 dB down; the hold took the peak as it was when the hold
  // ended at 2 s, 40 dB down.
  EXPECT_NEAR(quiet.pk[1], -12.04 - 50.0, 0.3);
  EXPECT_NEAR(quiet.hold[1], -12.04 - 40.0, 0.3);
  // After a long silence the input reports standby and the levels reach
  // the floor.
  FeedSineAndDc(L(), instance, kFrames, 5.0, 0.0f, 0.0f, position);
  // A request for only the input side still brings standby along with it.
  const json silent = Get(instance, R"({"vu":{"in":null}})")["vu"]["in"];
  EXPECT_TRUE(silent["standby"].get<bool>());
  // -120 dBFS is the floor the meter reports.
  EXPECT_EQ(ReadLevels(silent).pk[0], -120.0f);
}

// ---------------------------------------------------------------------------
// JSON requests

TEST_F(DspLibraryTest, ProcessorNameIsStoredAndReportedBack) {
  NvxInstance instance = Make();
  ASSERT_NE(instance, nullptr);
  // A plain name, one with quotes, a backslash and characters beyond ASCII, and an empty name must
  // all come back unchanged.
  for (const std::string name : {"Studio A", "Näme \"quoted\" \\ 🎙", ""}) {
    // The text the service sends, spacing included.
    const std::string request = R"({ "set": { "processorname":)" + json(name).dump() + "}}";
    auto [answer, status] = Request(instance, request);
    EXPECT_EQ(status, 0);
    // The set answer echoes the value as stored.
    EXPECT_EQ(answer, json({{"set", {{"processorname", name}}}}));
    EXPECT_EQ(Get(instance, R"({"processorname":null})"), json({{"processorname", name}}));
  }
}

TEST_F(DspLibraryTest, GetAndChangeSelectTheNamedValues) {
  NvxInstance instance = Make();
  ASSERT_NE(instance, nullptr);
  const json all = Get(instance);
  // A Get without a selection returns all five top-level sections.
  for (const char* key : {"processorname", "settings", "presetinfo", "vu", "info"}) EXPECT_TRUE(all.contains(key)) << key;
  EXPECT_EQ(all["settings"]["general"]["operate"], true);
  EXPECT_EQ(all["settings"]["general"]["gain"], 0.0);
  EXPECT_EQ(all["presetinfo"], json({{"name", "Default"}, {"list", {"Default"}}, {"modified", false}}));
  EXPECT_EQ(all["settings"]["general"]["limiter"], true);
  EXPECT_EQ(all["settings"]["general"]["limit"], 0.0);
  // 256 frames: the library's default block size when the variable is unset.
  EXPECT_EQ(all["info"]["chunkframes"], 256);

  // A request may name values this library does not have; those are left
  // out instead of failing the whole request.
  const std::string subscription =
      R"({"change":{"processorname":null,"settings":{"general":{"operate":null}},"presetinfo":{"name":null},)"
      R"("vu":{"in":{"standby":null,"vu":{"pk":null,"hold":null,"vu":null}},"out":{"vu":{"pk":null,"hold":null,"vu":null}}},)"
      R"("tidewell":{"vu":{"settings":{"general":{"led":null}}}},"quillmark":{"vu":null},"hydra":{"x":null}}})";
  auto [answer, status] = Request(instance, subscription);
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(answer.contains("change")) << answer.dump();
  const json& change = answer["change"];
  // An unknown top-level name such as hydra is dropped, and sections that were not asked for, such
  // as info, are not added.
  EXPECT_FALSE(change.contains("hydra"));
  EXPECT_FALSE(change.contains("info"));
  // The tidewell path, unlike hydra, is answered, with a number.
  EXPECT_TRUE(change["tidewell"]["vu"]["settings"]["general"]["led"].is_number()) << change.dump();
  EXPECT_EQ(change["settings"], json({{"general", {{"operate", true}}}}));
  // pk comes back as a two-channel array.
  EXPECT_EQ(change["vu"]["out"]["vu"]["pk"].size(), 2u);
}

TEST_F(DspLibraryTest, BadRequestsAnswerAnErrorAndChangeNothing) {
  NvxInstance instance = Make();
  ASSERT_NE(instance, nullptr);
  // A known state before the bad requests, to check afterwards that nothing moved.
  Set(instance, R"({"processorname":"Keep","settings":{"general":{"gain":-2}}})");
  struct Case {
    const char* request;
    const char* command;
    const char* message_part;
  };
  // command is empty when the request never got as far as naming a command; an unknown command
  // reports its own name; "set" errors name the first bad path or value.
  const Case cases[] = {
      {R"({"get":)", "", "not valid JSON"},
      {"not json at all", "", "not valid JSON"},
      {"", "", "not valid JSON"},
      {"[]", "", "exactly one command"},
      {"{}", "", "exactly one command"},
      {R"({"get":null,"set":{}})", "", "exactly one command"},
      {R"({"reboot":null})", "reboot", "unknown command"},
      {R"({"set":{"settings":{"general":{"gain":25}}}})", "set", "outside"},
      {R"({"set":{"settings":{"general":{"gain":"loud"}}}})", "set", "expected a number"},
      {R"({"set":{"settings":{"general":{"operate":1}}}})", "set", "expected true or false"},
      {R"({"set":{"processorname":7}})", "set", "expected a text"},
      {R"({"set":{"processorname":"Lost","volume":3}})", "set", "unknown setting: volume"},
      {R"({"set":{"settings":{"general":{"gain":-1,"mute":true}}}})", "set", "unknown setting: settings.general.mute"},
      {R"({"set":{"settings":5}})", "set", "unknown setting: settings"},
      {R"({"set":null})", "set", "needs an object"},
      {R"({"set":{"settings":{"general":{"limit":0.5}}}})", "set", "outside"},
      {R"({"set":{"settings":{"general":{"limit":-21}}}})", "set", "outside"},
      {R"({"set":{"settings":{"general":{"limiter":"on"}}}})", "set", "expected true or false"},
      {R"({"set":{"presetinfo":{"name":"Nowhere"}}})", "set", "no preset named \"Nowhere\""},
      {R"({"set":{"presetinfo":{"load":3}}})", "set", "expected a text"},
      {R"({"set":{"presetinfo":{"name":"Default","load":"Other"}}})", "set", "two presets"},
      {R"({"set":{"presetinfo":{"save":"Default"}}})", "set", "built in"},
      {R"({"set":{"presetinfo":{"save":""}}})", "set", "preset name"},
      {R"({"set":{"presetinfo":{"save":"Line\nbreak"}}})", "set", "preset name"},
      {R"({"set":{"presetinfo":{"list":[]}}})", "set", "unknown setting: presetinfo.list"},
      {R"({"_auth":5})", "_auth", "expects {\"init\""},
      {R"({"_auth":{"init":{"setup_account":{"user":"admin"}}}})", "_auth", "needs the texts"},
      {R"({"_auth":{"init":{"setup_account":{"user":"admin","secret_clear":""}}}})", "_auth", "password is empty"},
  };
  // Every case must give status -1 and an ERROR object whose message contains the expected part.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    auto [answer, status] = Request(instance, c.request);
    EXPECT_EQ(status, -1);
    ASSERT_TRUE(answer.contains("ERROR")) << answer.dump();
    EXPECT_EQ(answer["ERROR"]["command"], c.command);
    EXPECT_NE(answer["ERROR"]["message"].get<std::string>().find(c.message_part), std::string::npos)
        << answer.dump();
  }
  // A rejected "set" applied none of its values, even the valid ones.
  const json now = Get(instance);
  EXPECT_EQ(now["processorname"], "Keep");
  EXPECT_EQ(now["settings"]["general"]["gain"], -2.0);

  // A null request and a null client do not crash either.
  NvxClient client = L().NewClient()(instance);
  int32_t status = 0;
  // A null request still gets an answer, an error that must be freed with FreeJsonAnswer.
  char* answer = L().ProcessJson()(client, nullptr, &status);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(status, -1);
  L().FreeJsonAnswer()(answer);
  L().DeleteClient()(client);
  // A null client gives no answer at all, and NewClient of null gives no client.
  EXPECT_EQ(L().ProcessJson()(nullptr, "{}", &status), nullptr);
  EXPECT_EQ(L().NewClient()(nullptr), nullptr);
}

TEST_F(DspLibraryTest, EveryTruncationOfARequestIsAnsweredWithoutHarm) {
  NvxInstance instance = Make();
  ASSERT_NE(instance, nullptr);
  const std::string full =
      R"({"set":{"processorname":"Ünïcode \u00e9 \ud83c\udf99","settings":{"general":{"gain":-1.5,"operate":false}}}})";
  // Every strict prefix, from empty to one character short, must fail with an ERROR answer.
  for (size_t length = 0; length < full.size(); ++length) {
    auto [answer, status] = Request(instance, full.substr(0, length));
    EXPECT_EQ(status, -1) << length;
    EXPECT_TRUE(answer.contains("ERROR")) << length;
  }
  auto [answer, status] = Request(instance, full);
  EXPECT_EQ(status, 0) << answer.dump();
  // The surrogate pair decodes to one code point.
  EXPECT_EQ(answer["set"]["processorname"], "Ünïcode é 🎙");
  EXPECT_EQ(answer["set"]["settings"]["general"]["operate"], false);
}

// ---------------------------------------------------------------------------
// State in the save folder

TEST_F(DspLibraryTest, StateSurvivesTheInstanceInItsSaveFolder) {
  // Two levels that do not exist yet: creation makes the whole path.
  const fs::path folder = folder_ / "nested" / "device";
  NvxInstance first = Make(256, folder);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(fs::is_directory(folder));
  Set(first, R"({"processorname":"Morning","settings":{"general":{"gain":-4.5,"operate":false}}})");
  End(first);
  ASSERT_TRUE(fs::exists(folder / "state.json"));
  EXPECT_FALSE(fs::exists(folder / "auth.json"));  // the host probes that name for accounts

  NvxInstance second = Make(256, folder);
  ASSERT_NE(second, nullptr);
  const json now = Get(second);
  EXPECT_EQ(now["processorname"], "Morning");
  EXPECT_EQ(now["settings"]["general"]["gain"], -4.5);
  EXPECT_EQ(now["settings"]["general"]["operate"], false);
  // The restored bypass is active from the first block, without a ramp.
  const std::vector<float> input = Noise(256, 0.5f, 1);
  EXPECT_EQ(Run(second, input), input);
}

TEST_F(DspLibraryTest, ParametersSeedTheStateAndTheSavedStateWins) {
  NvxParameters parameters = L().NewParameters()();
  ASSERT_EQ(L().SetParameter()(parameters, "gain", "-3"), 0);
  ASSERT_EQ(L().SetParameter()(parameters, "operate", "0"), 0);
  ASSERT_EQ(L().SetParameter()(parameters, "processorname", "From parameters"), 0);
  // Names the instance does not read are still kept in the set.
  ASSERT_EQ(L().SetParameter()(parameters, "unrelated", "kept"), 0);
  char* value = L().GetParameter()(parameters, "unrelated");
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "kept");
  L().FreeParameterValue()(value);
  EXPECT_EQ(L().GetParameter()(parameters, "missing"), nullptr);
  // A null value removes the name.
  ASSERT_EQ(L().SetParameter()(parameters, "unrelated", nullptr), 0);
  EXPECT_EQ(L().GetParameter()(parameters, "unrelated"), nullptr);
  // A null set is refused.
  EXPECT_EQ(L().SetParameter()(nullptr, "gain", "1"), -1);

  // The folder holds no state yet, so the parameters decide the settings.
  NvxInstance seeded = L().InitProcess2()(folder_.c_str(), parameters);
  ASSERT_NE(seeded, nullptr);
  json now = Get(seeded);
  EXPECT_EQ(now["settings"]["general"]["gain"], -3.0);
  EXPECT_EQ(now["settings"]["general"]["operate"], false);
  EXPECT_EQ(now["processorname"], "From parameters");
  Set(seeded, R"({"processorname":"Saved","settings":{"general":{"gain":1}}})");
  L().ExitProcess()(seeded);

  // The same parameters again, but now the saved state wins, because Create applies parameters
  // before loading the state.
  NvxInstance restored = L().InitProcess2()(folder_.c_str(), parameters);
  ASSERT_NE(restored, nullptr);
  now = Get(restored);
  EXPECT_EQ(now["processorname"], "Saved");
  EXPECT_EQ(now["settings"]["general"]["gain"], 1.0);
  L().ExitProcess()(restored);
  L().FreeParameters()(parameters);
}

TEST_F(DspLibraryTest, ABrokenStateFileIsReportedAndIgnored) {
  // Cut JSON, a non-object, a wrong type, a gain out of range, a wrong flag and a wrong name type:
  // each broken in its own way.
  const std::string broken[] = {"{\"gain\":", "[1,2]", "{\"gain\":\"loud\"}", "{\"gain\":99}",
                                "{\"operate\":\"yes\"}", "{\"processorname\":3}"};
  for (const std::string& text : broken) {
    SCOPED_TRACE(text);
    fs::create_directories(folder_);
    std::ofstream(folder_ / "state.json") << text;
    LogCollector::Take();
    NvxInstance instance = Make();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(Get(instance)["settings"]["general"]["gain"], 0.0);
    // Severity 3, the warning Create logs before going on with defaults.
    EXPECT_TRUE(LogCollector::Contains(LogCollector::Take(), 3, "ignoring the saved state"));
    End(instance);
  }
}

TEST_F(DspLibraryTest, AnUncreatableSaveFolderFailsTheInstance) {
  fs::create_directories(folder_);
  // A regular file where a folder must go, so creating the folder fails.
  std::ofstream(folder_ / "file") << "x";
  NvxParameters parameters = L().NewParameters()();
  EXPECT_EQ(L().InitProcess2()((folder_ / "file" / "device").c_str(), parameters), nullptr);
  L().FreeParameters()(parameters);
  // Severity 2, the error Create logs before returning null.
  EXPECT_TRUE(LogCollector::Contains(LogCollector::Take(), 2, "cannot create the save folder"));
}

// ---------------------------------------------------------------------------
// Update loop and log


TEST_F(DspLibraryTest, UpdateLoopRunsUntilStoppedAndSavesChanges) {
  // Severity 5, so the verbose lines for loop start and end are logged.
  L().SetLogSeverity()(5);
  NvxInstance instance = Make();
  ASSERT_NE(instance, nullptr);
  // Before any loop, a 50 ms wait times out with a negative result.
  EXPECT_LT(L().WaitUpdateThreadReady()(instance, 50), 0);  // not started yet

  UpdateThread loop(L(), instance);
  ASSERT_EQ(L().WaitUpdateThreadReady()(instance, 5000), 0);
  // A second start is refused with -1 while the first loop runs.
  EXPECT_EQ(L().StartUpdateThread()(instance, 0), -1);  // one loop per instance

  Set(instance, R"({"processorname":"Autosaved"})");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  std::string saved;
  // Polls the state file for up to 3 s, since the save happens on a later tick, not at once.
  while (saved.find("Autosaved") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(folder_ / "state.json");
    saved.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_NE(saved.find("Autosaved"), std::string::npos) << "the update loop did not save the change";

  L().StopUpdateThread()(instance);
  EXPECT_EQ(loop.Wait(), std::optional<int32_t>(0));
  const auto log = LogCollector::Take();
  EXPECT_TRUE(LogCollector::Contains(log, 5, "update loop started"));
  EXPECT_TRUE(LogCollector::Contains(log, 5, "update loop ended"));
}

TEST_F(DspLibraryTest, StopBeforeTheLoopStartsEndsItAtOnce) {
  NvxInstance instance = Make();
  ASSERT_NE(instance, nullptr);
  // Stopped before it starts: the loop sees the stop at its first wait and returns 0 without a
  // tick.
  L().StopUpdateThread()(instance);
  UpdateThread loop(L(), instance);
  EXPECT_EQ(loop.Wait(), std::optional<int32_t>(0));
}

TEST_F(DspLibraryTest, ExitProcessEndsARunningLoopBeforeFreeing) {
  NvxInstance instance = Make();
  ASSERT_NE(instance, nullptr);
  UpdateThread loop(L(), instance);
  ASSERT_EQ(L().WaitUpdateThreadReady()(instance, 5000), 0);
  End(instance);  // without StopUpdateThread: the library stops the loop itself
  EXPECT_EQ(loop.Wait(), std::optional<int32_t>(0));
}

TEST_F(DspLibraryTest, ClippingIsReportedByTheUpdateLoop) {
  constexpr int kFrames = 512;
  NvxInstance instance = Make(kFrames);
  ASSERT_NE(instance, nullptr);
  Set(instance, R"({"settings":{"general":{"gain":12,"limiter":false}}})");
  // The ramp block runs on silence, so the next block is steady and its clipping comes from the
  // gain alone.
  Run(instance, Constant(kFrames, 0.0f, 0.0f));  // the gain ramp, on silence
  UpdateThread loop(L(), instance);
  ASSERT_EQ(L().WaitUpdateThreadReady()(instance, 5000), 0);
  Run(instance, Constant(kFrames, 0.9f, 0.1f));  // left clips (3.58), right does not (0.40)
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  std::vector<std::pair<int, std::string>> log;
  while (!LogCollector::Contains(log, 3, "clipped") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto more = LogCollector::Take();
    log.insert(log.end(), more.begin(), more.end());
  }
  // One 512-frame block: every left sample clips and no right sample does, 512 in all, reported
  // within the one-second window.
  EXPECT_TRUE(LogCollector::Contains(log, 3, ": 512 samples above full scale"));
  L().StopUpdateThread()(instance);
  EXPECT_EQ(loop.Wait(), std::optional<int32_t>(0));
}

TEST_F(DspLibraryTest, LogLevelFiltersBySeverity) {
  struct Case {
    int level;
    bool info_seen;
  };
  // Info is severity 4: levels below 4 hide it, 4 and above show it.
  for (const Case c : {Case{0, false}, Case{3, false}, Case{4, true}, Case{10, true}}) {
    L().SetLogSeverity()(c.level);
    LogCollector::Take();
    End(Make());
    EXPECT_EQ(LogCollector::Contains(LogCollector::Take(), 4, "instance created by InitProcess3"), c.info_seen)
        << "level " << c.level;
  }
}

// ---------------------------------------------------------------------------
// Metadata and the functions without a built counterpart yet

TEST_F(DspLibraryTest, MetadataIsKeptPerInstance) {
  NvxInstance instance = Make();
  ASSERT_NE(instance, nullptr);
  const char* keys[] = {"title", "artist"};
  const char* values[] = {"Song", "Band"};
  // Two pairs at once, then a single set that overwrites title.
  ASSERT_EQ(L().SetMetadataMulti()(instance, keys, values, 2), 0);
  ASSERT_EQ(L().SetMetadata()(instance, "title", "Other song"), 0);
  char* infos = L().GetMetadataInfos()(instance);
  ASSERT_NE(infos, nullptr);
  EXPECT_EQ(json::parse(infos), json({{"title", "Other song"}, {"artist", "Band"}}));
  L().FreeMetadataInfos()(infos);
  // A null key is refused.
  EXPECT_EQ(L().SetMetadata()(instance, nullptr, "x"), -1);
}

}  // namespace
