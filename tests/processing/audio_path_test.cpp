// Audio played into a device comes back from the service processed by the
// library instance of that device: with the gain of its saved state, bit
// for bit when the library bypasses, and unprocessed when no library
// instance could be made.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "processing/service_run.h"
#include "wav_file.h"

namespace arvix::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr size_t kBlockSamples = 256 * 2;  // the library's default chunk, two channels

// A quarter of a second that is never silent. With `float_exact` the low
// eight bits are zero, so the samples pass the library's float conversion
// unchanged.
std::vector<int32_t> Pattern(bool float_exact) {
  std::vector<int32_t> samples(12000 * 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    const uint32_t value = static_cast<uint32_t>((i + 1) * 2654435761u);
    samples[i] = static_cast<int32_t>(float_exact ? (value & 0xFFFFFF00u) | 0x100u : value | 1u);
  }
  return samples;
}

class AudioPathTest : public ServiceRunTest {
 protected:
  // Real-time clocks: the recorder must still be listening when the player
  // starts.
  AudioPathTest() { free_run_ = false; }

  // Records three seconds of the device's capture side while the pattern
  // is played into it; returns what was recorded.
  std::vector<int32_t> PlayAndRecord(const std::string& key, const std::vector<int32_t>& played) {
    const fs::path in = root_->Path() / (key + "-in.wav"), out = root_->Path() / (key + "-out.wav");
    std::string error;
    EXPECT_TRUE(vad::WriteWav(in.string(), played, &error)) << error;
    auto recorder = platform::ChildProcess::Start(
        {(BinDir() / "arvix-vad").string(), "record", key, out.string(), "3"}, options_);
    EXPECT_TRUE(recorder);
    if (!recorder) return {};
    EXPECT_TRUE(Eventually([&] { return OpenHandles(key) == 2; }));
    const platform::RunResult play = Program({"arvix-vad", "play", key, in.string()});
    EXPECT_EQ(play.exit_code, 0) << play.error;
    const std::optional<int> code = recorder->Wait(30s);
    EXPECT_EQ(code.value_or(-1), 0) << recorder->Error();
    std::vector<int32_t> recorded;
    EXPECT_TRUE(vad::ReadWav(out.string(), &recorded, &error)) << error;
    return recorded;
  }

  // The played samples must come back whole, each within `tolerance` of
  // `factor` times itself, after at least one silent block (the block
  // written while the first played block was being read), and silence
  // must follow.
  static void ExpectReturned(const std::vector<int32_t>& recorded, const std::vector<int32_t>& played, double factor,
                             double tolerance) {
    const auto first = std::find_if(recorded.begin(), recorded.end(), [](int32_t s) { return s != 0; });
    ASSERT_NE(first, recorded.end()) << "nothing came back";
    const size_t lead = static_cast<size_t>(first - recorded.begin());
    EXPECT_GE(lead, kBlockSamples);
    EXPECT_EQ(lead % 2, 0u);
    ASSERT_GE(recorded.size(), lead + played.size());
    size_t wrong = 0;
    for (size_t i = 0; i < played.size(); ++i) {
      if (std::fabs(recorded[lead + i] - played[i] * factor) > tolerance) ++wrong;
    }
    EXPECT_EQ(wrong, 0u) << "of " << played.size() << " samples";
    EXPECT_TRUE(std::all_of(recorded.begin() + lead + played.size(), recorded.end(), [](int32_t s) { return s == 0; }));
  }
};

TEST_F(AudioPathTest, PlayedAudioComesBackWithTheSavedGainAndBitExactInBypass) {
  const std::string gained = AddDevice(L"Gain"), bypassed = AddDevice(L"Bypass");
  ASSERT_FALSE(gained.empty() || bypassed.empty());
  // -6.0206 dB halves the signal; operate off passes it untouched.
  fs::create_directories(DeviceFolder(gained));
  fs::create_directories(DeviceFolder(bypassed));
  std::ofstream(DeviceFolder(gained) / "state.json") << R"({"gain":-6.020599913279624,"operate":true})";
  std::ofstream(DeviceFolder(bypassed) / "state.json") << R"({"gain":-12.0,"operate":false})";
  StartService();
  ASSERT_TRUE(Eventually([&] { return OpenHandles(gained) == 1 && OpenHandles(bypassed) == 1; }));

  const std::vector<int32_t> played = Pattern(true);
  ExpectReturned(PlayAndRecord(gained, played), played, 0.5, 512.0);
  ExpectReturned(PlayAndRecord(bypassed, played), played, 1.0, 0.0);
  InterruptService();
}

TEST_F(AudioPathTest, WithoutALibraryInstanceTheAudioPassesUnprocessed) {
  const std::string key = AddDevice(L"Raw");
  // A file where the device folder belongs: the library cannot keep its
  // state there and makes no instance.
  fs::remove_all(DeviceFolder(key));
  fs::create_directories(DeviceFolder(key).parent_path());
  std::ofstream(DeviceFolder(key)) << "not a folder";
  StartService();
  ASSERT_TRUE(Eventually([&] { return OpenHandles(key) == 1; }));
  // Samples that no float conversion would keep: only the unprocessed path
  // returns them bit for bit.
  const std::vector<int32_t> played = Pattern(false);
  ExpectReturned(PlayAndRecord(key, played), played, 1.0, 0.0);
  if (HasFailure()) ADD_FAILURE() << service_->Error();
  InterruptService();
  EXPECT_EQ(service_->Error().find("Failed to start Webserver"), std::string::npos);
}

}  // namespace
}  // namespace arvix::test
