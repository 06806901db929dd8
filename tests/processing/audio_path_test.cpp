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

class AudioPathTest : public ServiceRunTest {
 protected:
  // Real-time clocks: the recorder must still be listening when the player
  // starts.
  AudioPathTest() { free_run_ = false; }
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
