// The applications' side: arvix-vad play and record around a channel that
// sends every block it reads straight back, as a service with a pass-through
// library would. What is recorded must be what was played, bit for bit,
// one block later.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "devices/device_test_support.h"
#include "devices/driver.h"
#include "platform/device_interface.h"
#include "platform/pnp_store.h"
#include "platform/process_runner.h"

namespace norvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using arvix::test::BinDir;
using arvix::test::Eventually;

constexpr uint32_t kFrames = 256;

// Writes the four bytes of v in the order they lie in memory; on a little-endian host this is the
// byte order WAV files use.
void Put32(std::ofstream& out, uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); }
void Put16(std::ofstream& out, uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); }

// The header of a PCM WAV file with `data` bytes of samples.
void WriteWavHeader(std::ofstream& out, uint16_t channels, uint32_t rate, uint16_t bits, uint32_t data) {
  // Bytes per frame; for the stereo 32-bit files written here, 2 * 32 / 8 = 8.
  const uint16_t frame = static_cast<uint16_t>(channels * bits / 8);
  out.write("RIFF", 4);
  // The RIFF size counts everything after this field: "WAVE" (4), the fmt chunk header and body (8
  // + 16) and the data chunk header (8) make 36, plus the samples.
  Put32(out, 36 + data);
  out.write("WAVEfmt ", 8);
  // A plain PCM fmt chunk body is 16 bytes.
  Put32(out, 16);
  Put16(out, 1);  // PCM
  Put16(out, channels);
  Put32(out, rate);
  // Byte rate; at 48000 Hz with 8-byte frames this is 384000.
  Put32(out, rate * frame);
  Put16(out, frame);
  Put16(out, bits);
  out.write("data", 4);
  Put32(out, data);
}

// A 48 kHz stereo 32-bit PCM WAV file.
void WriteWav(const fs::path& path, const std::vector<int32_t>& samples) {
  std::ofstream out(path, std::ios::binary);
  // Byte count of the samples; the half second played below is 48000 samples, so 192000 bytes.
  const uint32_t data = static_cast<uint32_t>(samples.size() * 4);
  WriteWavHeader(out, 2, 48000, 32, data);
  out.write(reinterpret_cast<const char*>(samples.data()), data);
}

// The samples of a PCM WAV file's data chunk.
std::vector<int32_t> ReadWavSamples(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Starts past the 12-byte RIFF header ("RIFF", size, "WAVE") and walks chunk by chunk while a
  // whole 8-byte chunk header still fits.
  for (size_t i = 12; i + 8 <= bytes.size();) {
    uint32_t size;
    std::memcpy(&size, &bytes[i + 4], 4);
    if (std::memcmp(&bytes[i], "data", 4) == 0) {
      // The declared size is clamped to the bytes actually present, so a truncated file yields
      // only the samples it holds; a trailing partial sample is dropped by the division.
      std::vector<int32_t> samples(std::min<size_t>(size, bytes.size() - i - 8) / 4);
      std::memcpy(samples.data(), &bytes[i + 8], samples.size() * 4);
      return samples;
    }
    // Skips the header, the body and the pad byte that follows an odd-sized body; a 5-byte chunk
    // advances 14.
    i += 8 + size + (size & 1);
  }
  // A file with no data chunk gives no samples.
  return {};
}

// Returns the number after the second tab of the host's "list" answer, or -1 if the command fails
// or there is no second tab; std::stoi stops at the next tab, so only the first line counts.
int OpenHandles() {
  std::string answer;
  if (platform::pnp::HostCommand("list", &answer, 2000) != 0) return -1;
  const auto fields = answer.find('\t', answer.find('\t') + 1);
  return fields == std::string::npos ? -1 : std::stoi(answer.substr(fields + 1));
}

TEST(AppSideTest, WhatIsPlayedComesBackRecorded) {
  arvix::test::ProcessRoot root;
  platform::ProcessOptions options = root.Root().Options();
  options.working_directory = BinDir().string();
  options.set_env["ARVIX_VAD_FREE_RUN"] = "1";
  const auto run = [&](const std::vector<std::string>& args) { return arvix::test::RunBuilt(args, options); };
  ASSERT_EQ(run({"arvix-service", "-D"}).exit_code, 0);
  ASSERT_EQ(run({"arvix-service", "-a"}).exit_code, 0);

  // Half a second of a pattern that is never silent.
  std::vector<int32_t> played(24000 * 2);
  // The multiplication wraps in 32 bits and the OR makes every sample odd, so no played sample is
  // zero and silence in the recording can't be mistaken for played audio.
  for (size_t i = 0; i < played.size(); ++i) played[i] = static_cast<int32_t>(i * 2654435761u) | 1;
  const fs::path in = root.Path() / "in.wav", out = root.Path() / "out.wav";
  WriteWav(in, played);

  CDriver driver;
  // The test holds the control side of the device and acts as the channel that sends blocks back.
  ASSERT_TRUE(driver.Open(platform::InterfaceSymbolicLink(L"ROOT\\MEDIA\\0000", platform::kControlInterfaceClass)));
  auto recorder = platform::ChildProcess::Start(
      {(BinDir() / "arvix-vad").string(), "record", "ROOT#MEDIA#0000", out.string(), "1"}, options);
  ASSERT_TRUE(recorder);
  // Two handles, this channel and the recorder's, must be open before playing starts, or the first
  // played blocks would go unheard.
  ASSERT_TRUE(Eventually([] { return OpenHandles() == 2; }));
  const auto play = run({"arvix-vad", "play", "ROOT#MEDIA#0000", in.string()});
  ASSERT_EQ(play.exit_code, 0) << play.error;
  EXPECT_NE(play.output.find("Played 24000 frames"), std::string::npos) << play.output;

  // The block starts zeroed; each pass writes it, then reads into it, so every block read is sent
  // back on the next pass, one block late, and the first block written is silence.
  std::vector<int32_t> block(kFrames * 2, 0);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (recorder->Running() && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(driver.Transfer(true, block.data(), kFrames * 8));
    ASSERT_TRUE(driver.Transfer(false, block.data(), kFrames * 8));
  }
  const auto code = recorder->Wait(5s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << recorder->Error();
  EXPECT_NE(recorder->Output().find("Recorded 48000 frames"), std::string::npos) << recorder->Output();

  const std::vector<int32_t> recorded = ReadWavSamples(out);
  // 48000 frames of 2 channels make 96000 samples.
  ASSERT_EQ(recorded.size(), 48000u * 2);
  // The first block written is the loop's silent start; then the played
  // audio, whole; then silence.
  const size_t lead = kFrames * 2;
  EXPECT_TRUE(std::all_of(recorded.begin(), recorded.begin() + lead, [](int32_t s) { return s == 0; }));
  EXPECT_TRUE(std::equal(played.begin(), played.end(), recorded.begin() + lead));
  // After 512 silent and 48000 played samples, the remaining 47488 must be silence.
  EXPECT_TRUE(std::all_of(recorded.begin() + lead + played.size(), recorded.end(), [](int32_t s) { return s == 0; }));
  EXPECT_EQ(run({"arvix-vad", "stop"}).exit_code, 0);
}

TEST(AppSideTest, BadArgumentsAndFilesAreRefused) {
  arvix::test::ProcessRoot root;
  platform::ProcessOptions options = root.Root().Options();
  const auto vad = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv{(BinDir() / "arvix-vad").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return platform::RunProgram(argv, options, 30s);
  };
  const fs::path mono44 = root.Path() / "mono44.wav";
  {
    std::ofstream out(mono44, std::ios::binary);
    // A header declaring 4 bytes of mono 16-bit 44100 Hz audio, followed by those 4 bytes: a
    // readable file whose format play refuses, naming its rate.
    WriteWavHeader(out, 1, 44100, 16, 4);
    Put32(out, 0);
  }
  // Each case gives the arguments, the exit code and text expected in output or error; an empty
  // message always matches, since find("") returns 0.
  const struct {
    std::vector<std::string> args;
    int code;
    std::string message;
  } cases[] = {
      {{}, 1, "Usage: arvix-vad"},
      {{"play"}, 1, "Usage: arvix-vad"},
      {{"--help"}, 0, ""},
      {{"play", "ROOT#MEDIA#0000", (root.Path() / "none.wav").string()}, 1, "cannot read"},
      {{"play", "ROOT#MEDIA#0000", mono44.string()}, 1, "44100 Hz"},
      {{"record", "ROOT#MEDIA#0000", (root.Path() / "r.wav").string(), "0"}, 1, "SECONDS"},
      {{"record", "ROOT#MEDIA#0000", (root.Path() / "r.wav").string(), "abc"}, 1, "SECONDS"},
      {{"record", "ROOT#MEDIA#0000", (root.Path() / "r.wav").string(), "1"}, 1, "cannot open"},
      {{"list"}, 0, ""},
      {{"stop"}, 0, ""},
  };
  for (const auto& c : cases) {
    const auto r = vad(c.args);
    // The first argument names the failing case.
    EXPECT_EQ(r.exit_code, c.code) << (c.args.empty() ? "" : c.args[0]) << r.error;
    EXPECT_NE((r.output + r.error).find(c.message), std::string::npos) << r.output << r.error;
  }
  // No arvix-service is started in this test, so list finds no devices.
  EXPECT_NE(vad({"list"}).output.find("No virtual audio devices."), std::string::npos);
}

}  // namespace
}  // namespace norvex
