// The driver host's device logic, driven with a clock of the test's own:
// pacing, the playback and recording sides, requests and the removal
// handshake. Each client is one end of a socket pair; the test reads what
// the device sent from the other end.
#include "virtual_device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "audio_ring.h"
#include "block_clock.h"
#include "platform/error_codes.h"

namespace vad {
namespace {

namespace wire = platform::wire;
using namespace std::chrono_literals;
using Clock = VirtualDevice::Clock;

struct Client {
  Client() { EXPECT_TRUE(platform::LocalSocket::Pair(connection.socket, peer)); }
  // The next message the device sent, if any.
  std::optional<wire::Header> Next(std::vector<uint8_t>* payload = nullptr) {
    wire::Header h;
    std::vector<uint8_t> buffer(wire::kMaxTransferBytes);
    const auto r = peer.Receive(h, buffer.data(), buffer.size(), true);
    if (r.error != 0 || r.end) return std::nullopt;
    if (payload) payload->assign(buffer.begin(), buffer.begin() + static_cast<long>(r.payload));
    return h;
  }
  Connection connection;
  platform::LocalSocket peer;
};

std::vector<uint8_t> Pattern(size_t bytes, uint8_t seed) {
  std::vector<uint8_t> v(bytes);
  for (size_t i = 0; i < bytes; ++i) v[i] = static_cast<uint8_t>(seed + i * 13);
  return v;
}

class VirtualDeviceTest : public ::testing::Test {
 protected:
  void Read(Client& c, uint32_t seq, uint32_t bytes, Clock::time_point now) {
    device.OnMessage(c.connection, wire::Header{wire::kRead, seq, 0, bytes}, nullptr, 0, now);
  }
  void Write(Client& c, uint32_t seq, const std::vector<uint8_t>& data, Clock::time_point now) {
    device.OnMessage(c.connection, wire::Header{wire::kWrite, seq, 0, static_cast<uint32_t>(data.size())}, data.data(),
                     data.size(), now);
  }
  VirtualDevice device{L"ROOT\\MEDIA\\0000", "link"};
  Clock::time_point t0 = Clock::now();
};

TEST(AudioRingTest, KeepsOrderAcrossTheEndAndOverwritesTheOldest) {
  AudioRing ring(8);
  const uint8_t a[] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(ring.Push(a, 6), 6u);
  uint8_t out[8];
  EXPECT_EQ(ring.Pop(out, 4), 4u);
  EXPECT_EQ(ring.Push(a, 6), 6u);  // wraps around
  EXPECT_EQ(ring.Push(a, 6), 0u);  // full
  EXPECT_EQ(ring.Pop(out, 8), 8u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 8), (std::vector<uint8_t>{5, 6, 1, 2, 3, 4, 5, 6}));
  ring.Push(a, 5);
  ring.PushOverwrite(a, 6);  // drops the three oldest
  EXPECT_EQ(ring.Pop(out, 8), 8u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 8), (std::vector<uint8_t>{4, 5, 1, 2, 3, 4, 5, 6}));
}

TEST_F(VirtualDeviceTest, ControlIsExclusiveAndNamesAreChecked) {
  Client a, b, c, d;
  EXPECT_EQ(device.Open(a.connection, "CONTROL", 1), 0u);
  EXPECT_EQ(device.Open(b.connection, "Control", 2), platform::kErrorSharingViolation);
  EXPECT_EQ(device.Open(c.connection, "Speaker", 3), platform::kErrorFileNotFound);
  EXPECT_EQ(device.Open(d.connection, "", 4), platform::kErrorFileNotFound);
  device.OnClosed(a.connection);
  EXPECT_EQ(device.Open(b.connection, "control", 5), 0u);
  EXPECT_EQ(device.Subscribe(c.connection, 99), platform::kErrorInvalidHandle);
  EXPECT_EQ(device.Subscribe(c.connection, 5), 0u);
}

TEST_F(VirtualDeviceTest, RealTimeReadsArePacedByTheBlockClock) {
  Client control;
  ASSERT_EQ(device.Open(control.connection, "Control", 1), 0u);
  const uint32_t bytes = 480 * wire::kFrameBytes;  // 10 ms
  Read(control, 1, bytes, t0);
  EXPECT_FALSE(control.Next());
  ASSERT_TRUE(device.NextDeadline());
  EXPECT_EQ(std::chrono::round<std::chrono::milliseconds>(*device.NextDeadline() - t0), 10ms);
  device.Pump(t0 + 9ms);
  EXPECT_FALSE(control.Next());
  device.Pump(t0 + 10ms);
  std::vector<uint8_t> data;
  auto done = control.Next(&data);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->seq, 1u);
  EXPECT_EQ(done->length, bytes);
  EXPECT_EQ(data, std::vector<uint8_t>(bytes, 0));  // nothing plays: silence
  // The next block is due one block later, not one block after it was asked.
  Read(control, 2, bytes, t0 + 15ms);
  EXPECT_FALSE(control.Next());
  device.Pump(t0 + 20ms);
  EXPECT_TRUE(control.Next());
  // A reader far behind is served at once and the clock starts again from it.
  Read(control, 3, bytes, t0 + 500ms);
  EXPECT_TRUE(control.Next());
  Read(control, 4, bytes, t0 + 500ms);
  EXPECT_FALSE(control.Next());
  device.Pump(t0 + 510ms);
  EXPECT_TRUE(control.Next());
}

TEST_F(VirtualDeviceTest, TheClockCountsLateBlocksAndResynchronisations) {
  Client control;
  ASSERT_EQ(device.Open(control.connection, "Control", 1), 0u);
  const uint32_t bytes = 480 * wire::kFrameBytes;  // 10 ms
  // Asked in time, or late by less than a block: on time.
  Read(control, 1, bytes, t0);
  device.Pump(t0 + 10ms);
  Read(control, 2, bytes, t0 + 25ms);  // due at 20 ms, 5 ms late
  ASSERT_TRUE(control.Next());
  ASSERT_TRUE(control.Next());
  EXPECT_EQ(device.Stats().blocks, 2u);
  EXPECT_EQ(device.Stats().late, 0u);
  // More than a block behind: late, but still within the clock.
  Read(control, 3, bytes, t0 + 45ms);  // due at 30 ms
  ASSERT_TRUE(control.Next());
  EXPECT_EQ(device.Stats().late, 1u);
  EXPECT_EQ(device.Stats().resyncs, 0u);
  // Far behind: the clock starts again, and that is counted apart.
  Read(control, 4, bytes, t0 + 400ms);
  ASSERT_TRUE(control.Next());
  EXPECT_EQ(device.Stats().blocks, 4u);
  EXPECT_EQ(device.Stats().late, 1u);
  EXPECT_EQ(device.Stats().resyncs, 1u);
}

TEST_F(VirtualDeviceTest, FreeRunningPassesPlayedAudioWithoutGaps) {
  device.SetFreeRun(true);
  Client control, player;
  ASSERT_EQ(device.Open(control.connection, "Control", 1), 0u);
  // Without anyone playing a read completes at once, silent.
  Read(control, 1, 64, t0);
  ASSERT_TRUE(control.Next());
  ASSERT_EQ(device.Open(player.connection, "Render", 2), 0u);
  // While someone plays, a read waits for the audio instead of inventing it.
  Read(control, 2, 64, t0);
  EXPECT_FALSE(control.Next());
  const auto first = Pattern(40, 1), second = Pattern(40, 100);
  Write(player, 1, first, t0);
  ASSERT_TRUE(player.Next());  // taken
  EXPECT_FALSE(control.Next());
  Write(player, 2, second, t0);
  std::vector<uint8_t> data;
  const auto done = control.Next(&data);
  ASSERT_TRUE(done);
  std::vector<uint8_t> expected(first);
  expected.insert(expected.end(), second.begin(), second.begin() + 24);
  EXPECT_EQ(data, expected);
  // The player leaves: the rest comes out, then silence.
  device.OnClosed(player.connection);
  Read(control, 3, 32, t0);
  ASSERT_TRUE(control.Next(&data));
  std::vector<uint8_t> rest(second.begin() + 24, second.end());
  rest.resize(32, 0);
  EXPECT_EQ(data, rest);
}

TEST_F(VirtualDeviceTest, FreeRunningWritesWaitForASlowRecorder) {
  device.SetFreeRun(true);
  Client control, recorder;
  ASSERT_EQ(device.Open(control.connection, "Control", 1), 0u);
  ASSERT_EQ(device.Open(recorder.connection, "Capture", 2), 0u);
  const size_t second = size_t{wire::kSampleRate} * wire::kFrameBytes;
  const auto block = Pattern(wire::kMaxTransferBytes, 7);
  uint32_t seq = 0;
  size_t written = 0;
  // One second fits; then the writer waits for the recorder.
  while (written + block.size() <= second) {
    Write(control, ++seq, block, t0);
    ASSERT_TRUE(control.Next());
    written += block.size();
  }
  Write(control, ++seq, block, t0);
  EXPECT_FALSE(control.Next());
  Read(recorder, 1, wire::kMaxTransferBytes, t0);
  std::vector<uint8_t> heard;
  ASSERT_TRUE(recorder.Next(&heard));
  EXPECT_EQ(heard, block);  // the first block, whole and in order
  device.Pump(t0);
  const auto done = control.Next();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->seq, seq);
}

TEST_F(VirtualDeviceTest, RefusesBadRequestsAndCancelsPendingOnes) {
  Client control, player;
  ASSERT_EQ(device.Open(control.connection, "Control", 1), 0u);
  ASSERT_EQ(device.Open(player.connection, "Render", 2), 0u);
  const struct {
    uint32_t bytes;
    uint32_t status;
  } sizes[] = {{0, platform::kErrorInvalidParameter},
               {7, platform::kErrorInvalidParameter},
               {wire::kMaxTransferBytes + 8, platform::kErrorInvalidParameter}};
  for (const auto& s : sizes) {
    Read(control, 9, s.bytes, t0);
    const auto done = control.Next();
    ASSERT_TRUE(done) << s.bytes;
    EXPECT_EQ(done->status, s.status) << s.bytes;
  }
  Read(player, 1, 64, t0);  // a player cannot read
  ASSERT_TRUE(player.Next());
  Read(control, 10, 64, t0);  // waits for the clock
  EXPECT_FALSE(control.Next());
  Read(control, 11, 64, t0);  // one request at a time
  auto busy = control.Next();
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, platform::kErrorBusy);
  device.OnMessage(control.connection, wire::Header{wire::kCancel, 10, 0, 0}, nullptr, 0, t0);
  const auto cancelled = control.Next();
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->seq, 10u);
  EXPECT_EQ(cancelled->status, platform::kErrorOperationAborted);
  device.Pump(t0 + 1s);
  EXPECT_FALSE(control.Next());  // nothing left to complete
}

TEST_F(VirtualDeviceTest, ACancelledWriteLeavesNothingForTheNextRead) {
  device.SetFreeRun(true);
  Client control, recorder;
  ASSERT_EQ(device.Open(control.connection, "Control", 1), 0u);
  ASSERT_EQ(device.Open(recorder.connection, "Capture", 2), 0u);
  // Fill the recorder's side until a write has to wait for room.
  const auto block = Pattern(wire::kMaxTransferBytes, 5);
  uint32_t seq = 0;
  size_t written = 0;
  for (;;) {
    Write(control, ++seq, block, t0);
    if (!control.Next()) break;
    written += block.size();
    ASSERT_LT(written, size_t{2} * wire::kSampleRate * wire::kFrameBytes);
  }
  device.OnMessage(control.connection, wire::Header{wire::kCancel, seq, 0, 0}, nullptr, 0, t0);
  const auto cancelled = control.Next();
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->status, platform::kErrorOperationAborted);
  // The next request is a read: it is served as one (silence, nobody plays)
  // and the cancelled write's bytes never reach the recorder.
  Read(control, ++seq, 64, t0);
  std::vector<uint8_t> data;
  const auto read = control.Next(&data);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->seq, seq);
  EXPECT_EQ(read->status, platform::kErrorSuccess);
  EXPECT_EQ(read->length, 64u);
  EXPECT_EQ(data, std::vector<uint8_t>(64, 0));
  size_t heard = 0;
  for (uint32_t n = 1;; ++n) {
    Read(recorder, n, wire::kMaxTransferBytes, t0);
    const auto got = recorder.Next();
    if (!got) break;
    heard += got->length;
  }
  EXPECT_EQ(heard, written);
}

TEST(BlockClockTest, ConvertsFrameCountsOfAnyUptime) {
  using std::chrono::nanoseconds;
  constexpr uint64_t kPerDay = uint64_t{wire::kSampleRate} * 86400;
  const struct {
    uint64_t frames;
    nanoseconds expected;
  } cases[] = {
      {0, nanoseconds(0)},
      {1, nanoseconds(20833)},
      {wire::kSampleRate, std::chrono::seconds(1)},
      {kPerDay * 4 + kPerDay / 2, std::chrono::hours(108)},  // just past where frames * 10^9 overflowed
      {kPerDay * 365 + 24000, std::chrono::hours(24 * 365) + std::chrono::milliseconds(500)},
      {kPerDay * 365 * 100 + 3, std::chrono::hours(24 * 365 * 100) + nanoseconds(62500)},
  };
  for (const auto& c : cases) EXPECT_EQ(FramesToDuration(c.frames), c.expected) << c.frames;
  // Consecutive blocks stay in order across the old overflow point.
  const uint64_t around = (~uint64_t{0} / 1000000000ull) - 256;
  for (uint64_t frames = around; frames < around + 1024; frames += 256) {
    EXPECT_LT(FramesToDuration(frames), FramesToDuration(frames + 256)) << frames;
  }
}

uint32_t NextEvent(Client& c) {
  const auto h = c.Next();
  return h && h->type == wire::kEvent ? h->status : 0;
}

TEST_F(VirtualDeviceTest, RemovalWaitsForTheHandleAndTellsSubscribers) {
  Client control, subscriber, remover;
  ASSERT_EQ(device.Open(control.connection, "Control", 1), 0u);
  ASSERT_EQ(device.Subscribe(subscriber.connection, 1), 0u);
  ASSERT_TRUE(device.BeginRemoval(&remover.connection, t0, 1s, false));
  EXPECT_FALSE(device.BeginRemoval(&remover.connection, t0, 1s, false));
  EXPECT_EQ(NextEvent(subscriber), wire::kQueryRemove);
  Connection* requester = nullptr;
  EXPECT_FALSE(device.CheckRemoval(t0 + 500ms, &requester));
  Client late;
  EXPECT_EQ(device.Open(late.connection, "Control", 2), platform::kErrorSharingViolation);
  device.OnClosed(control.connection);
  EXPECT_EQ(device.Open(late.connection, "Control", 2), platform::kErrorNotReady);
  EXPECT_EQ(device.CheckRemoval(t0 + 600ms, &requester), VirtualDevice::RemovalOutcome::kRemoved);
  EXPECT_EQ(requester, &remover.connection);
  EXPECT_EQ(NextEvent(subscriber), wire::kRemoveComplete);
}

TEST_F(VirtualDeviceTest, RemovalIsRefusedByAVetoOrAHandleKeptOpen) {
  {
    Client control, subscriber;
    ASSERT_EQ(device.Open(control.connection, "Control", 1), 0u);
    ASSERT_EQ(device.Subscribe(subscriber.connection, 1), 0u);
    ASSERT_TRUE(device.BeginRemoval(nullptr, t0, 1s, true));
    EXPECT_EQ(NextEvent(subscriber), wire::kQueryRemove);
    device.OnClosed(control.connection);
    Connection* requester = &control.connection;
    EXPECT_EQ(device.CheckRemoval(t0, &requester), VirtualDevice::RemovalOutcome::kVetoed);
    EXPECT_EQ(requester, nullptr);
    EXPECT_EQ(NextEvent(subscriber), wire::kQueryRemoveFailed);
    // The device may be opened again at once.
    EXPECT_EQ(device.Open(control.connection, "Control", 3), 0u);
    device.OnClosed(control.connection);
    device.OnClosed(subscriber.connection);
  }
  Client holder;
  ASSERT_EQ(device.Open(holder.connection, "Control", 4), 0u);
  ASSERT_TRUE(device.BeginRemoval(nullptr, t0, 1s, false));
  EXPECT_EQ(device.NextDeadline(), t0 + 1s);
  Connection* requester = nullptr;
  EXPECT_FALSE(device.CheckRemoval(t0 + 999ms, &requester));
  EXPECT_EQ(device.CheckRemoval(t0 + 1s, &requester), VirtualDevice::RemovalOutcome::kVetoed);
}

}  // namespace
}  // namespace vad

namespace vad {
namespace {

// The sound server's side played by the test: it fills the ports' sink
// queue and drains their source queue as the real-time callbacks would.
class GraphPacedDeviceTest : public VirtualDeviceTest {
 protected:
  void SetUp() override {
    device.AttachPorts(ports);
    ASSERT_EQ(device.Open(control.connection, "Control", 1), 0u);
    ports->sink_streaming = true;
    ports->source_streaming = true;
  }
  std::shared_ptr<BridgePorts> ports = std::make_shared<BridgePorts>();
  Client control;
  static constexpr uint32_t kBlock = 256 * wire::kFrameBytes;
};

TEST_F(GraphPacedDeviceTest, AReadWaitsForTheSinksAudioNotForTheClock) {
  EXPECT_TRUE(ports->reader);
  Read(control, 1, kBlock, t0);
  // However late it is, the read waits for the graph's audio.
  device.Pump(t0 + 1s);
  EXPECT_FALSE(control.Next());
  EXPECT_FALSE(device.NextDeadline());
  // Two quanta of 128 frames make the block.
  const std::vector<uint8_t> audio = Pattern(kBlock, 7);
  ports->played.Write(audio.data(), 128);
  device.Pump(t0 + 1s);
  EXPECT_FALSE(control.Next());
  ports->played.Write(audio.data() + kBlock / 2, 128);
  device.Pump(t0 + 1s);
  std::vector<uint8_t> data;
  const auto done = control.Next(&data);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->length, kBlock);
  EXPECT_EQ(data, audio);
  EXPECT_TRUE(device.GraphPaced());
}

TEST_F(GraphPacedDeviceTest, WritesGoToTheSourceAndPlayersAreMixedIn) {
  const std::vector<uint8_t> written = Pattern(kBlock, 3);
  Write(control, 1, written, t0);
  ASSERT_TRUE(control.Next());
  std::vector<uint8_t> out(kBlock);
  ASSERT_EQ(ports->recorded.Read(out.data(), 256), 256u);
  EXPECT_EQ(out, written);

  // A player's samples add to the sink's, saturating.
  Client player;
  ASSERT_EQ(device.Open(player.connection, "Render", 2), 0u);
  std::vector<int32_t> sink(512, 1000), played(512, 24);
  sink[0] = INT32_MAX;
  std::vector<uint8_t> played_bytes(kBlock);
  std::memcpy(played_bytes.data(), played.data(), kBlock);
  Write(player, 1, played_bytes, t0);
  ASSERT_TRUE(player.Next());
  ports->played.Write(sink.data(), 256);
  Read(control, 2, kBlock, t0);
  std::vector<uint8_t> data;
  ASSERT_TRUE(control.Next(&data));
  std::vector<int32_t> samples(512);
  std::memcpy(samples.data(), data.data(), kBlock);
  EXPECT_EQ(samples[0], INT32_MAX);
  EXPECT_EQ(samples[1], 1024);
  EXPECT_EQ(samples[511], 1024);
}

TEST_F(GraphPacedDeviceTest, WithoutTheGraphTheBlockClockTakesOverAndAReaderFarBehindSkips) {
  // Far more than a block, a quantum and the allowed lag waiting: the read
  // takes the newest audio and counts a resynchronisation.
  std::vector<int32_t> old(2 * 10000, 1), recent(2 * 384, 2);
  ports->quantum_frames = 128;
  ports->played.Write(old.data(), 10000);
  ports->played.Write(recent.data(), 384);
  Read(control, 1, kBlock, t0);
  std::vector<uint8_t> data;
  ASSERT_TRUE(control.Next(&data));
  std::vector<int32_t> samples(512);
  std::memcpy(samples.data(), data.data(), kBlock);
  EXPECT_EQ(samples.front(), 2);
  EXPECT_EQ(device.Stats().resyncs, 1u);

  ports->sink_streaming = false;
  Read(control, 2, kBlock, t0 + 2s);
  device.Pump(t0 + 2s);
  EXPECT_FALSE(device.GraphPaced());
  // The block clock starts afresh: this read is due a block later.
  EXPECT_FALSE(control.Next());
  ASSERT_TRUE(device.NextDeadline());
  device.Pump(*device.NextDeadline());
  EXPECT_TRUE(control.Next());
  device.OnClosed(control.connection);
  EXPECT_FALSE(ports->reader);
}

}  // namespace
}  // namespace vad
