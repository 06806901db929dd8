/*
 * Pins the frame format: the CRC against a known check value, frame sizes at block boundaries and
 * at the size limit, the byte layout, round trips, and the damage ParseFrame must refuse.
 */
#include "common/secret_format.h"

#include <gtest/gtest.h>

#include <string>

namespace arvix::secret {
namespace {

TEST(SecretFrame, Crc32IsZlibsIeeeCrc) {
  const std::string check = "123456789";
  EXPECT_EQ(Crc32({reinterpret_cast<const uint8_t*>(check.data()), check.size()}), 0xCBF43926u);
  // With no input the CRC is zero.
  EXPECT_EQ(Crc32({}), 0u);
}

TEST(SecretFrame, PadsToWholeBlocksUpToTheLargestReadableFrame) {
  struct Case {
    size_t secret_size;
    size_t frame_size;
  };
  // Six header bytes plus the secret, rounded up to 16: 10 bytes fill one block exactly, 11 need a
  // second, and 65514 reach 65520.
  const Case cases[] = {{0, 16}, {1, 16}, {10, 16}, {11, 32}, {26, 32}, {27, 48}, {65514, 65520}};
  for (const Case& c : cases) {
    const auto frame = BuildFrame(std::string(c.secret_size, 'x'));
    ASSERT_TRUE(frame) << c.secret_size;
    EXPECT_EQ(frame->size(), c.frame_size) << c.secret_size;
  }
  // One byte more would need a 65536-byte frame, which no reader accepts.
  EXPECT_FALSE(BuildFrame(std::string(65515, 'x')));
  EXPECT_FALSE(BuildFrame(std::string(65533, 'x')));
}

TEST(SecretFrame, LaysOutCrcLengthPayloadAndFiller) {
  const std::string secret = "hunter2";
  const auto frame = BuildFrame(secret);
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->size(), 16u);
  const uint32_t crc = Crc32({reinterpret_cast<const uint8_t*>(secret.data()), secret.size()});
  EXPECT_EQ((*frame)[0], crc & 0xff);
  EXPECT_EQ((*frame)[3], crc >> 24);
  // Length 7 with a zero high byte; 13 header and payload bytes leave 3 bytes of filler.
  EXPECT_EQ((*frame)[4], 7);
  EXPECT_EQ((*frame)[5], 0);
  EXPECT_EQ(std::string(frame->begin() + 6, frame->begin() + 13), secret);
  EXPECT_TRUE(std::equal(frame->begin() + 13, frame->end(), kFiller.begin()));

  const auto long_frame = BuildFrame(std::string(300, 'y'));
  ASSERT_TRUE(long_frame);
  // 300 needs both length bytes: 44 low and 1 high.
  EXPECT_EQ((*long_frame)[4], 300 & 0xff);
  EXPECT_EQ((*long_frame)[5], 300 >> 8);
}

TEST(SecretFrame, ParsesWhatItBuildsAndIgnoresThePadding) {
  // The 65514-byte secret is the largest BuildFrame accepts, and the accented and symbol text
  // checks that the length counts UTF-8 bytes.
  for (const std::string& secret : std::vector<std::string>{"", "a", "0123456789", "pässwörd ④", std::string(65514, 'z')}) {
    auto frame = BuildFrame(secret);
    ASSERT_TRUE(frame);
    auto payload = ParseFrame(*frame);
    ASSERT_TRUE(payload) << secret.size();
    EXPECT_EQ(*payload, secret);
    // Only frames with padding get a byte flipped: the 10-byte secret fills its block, so its last
    // byte is payload.
    if (frame->size() > secret.size() + kHeaderSize) {
      frame->back() ^= 0xff;
      EXPECT_TRUE(ParseFrame(*frame)) << "padding is never checked";
    }
  }
}

TEST(SecretFrame, RefusesDamagedFrames) {
  const auto good = *BuildFrame("0123456789abc");
  struct Case {
    const char* what;
    size_t offset;
    uint8_t value;
  };
  // The good frame holds 13 payload bytes in 32. A length of 27 plus 6 runs past 32. A high byte
  // of 1 claims 269 bytes. A length one shorter leaves the CRC, taken over 12 bytes, unequal.
  const Case cases[] = {
      {"CRC byte", 0, static_cast<uint8_t>(good[0] ^ 1)},
      {"payload byte", 9, static_cast<uint8_t>(good[9] ^ 0x20)},
      {"length one shorter", 4, static_cast<uint8_t>(good[4] - 1)},
      {"length beyond the frame", 4, 27},
      {"length high byte", 5, 1},
  };
  for (const Case& c : cases) {
    auto frame = good;
    frame[c.offset] = c.value;
    EXPECT_FALSE(ParseFrame(frame)) << c.what;
  }
  // A length that reaches exactly to the end is fine when the CRC matches.
  std::vector<uint8_t> exact = *BuildFrame("0123456789");
  // Ten bytes plus the header fill the 16-byte frame with no padding.
  EXPECT_TRUE(ParseFrame(exact));
  // Five bytes cannot hold the header, and the empty span is refused the same way.
  EXPECT_FALSE(ParseFrame(std::span(good).first(5)));
  EXPECT_FALSE(ParseFrame({}));
}

}  // namespace
}  // namespace arvix::secret
