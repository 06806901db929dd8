#include "common/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace arvix::base64 {
namespace {

std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// RFC 4648, section 10.
const std::pair<const char*, const char*> kRfcVectors[] = {
    {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

TEST(Base64, RfcVectorsEncodeAndDecodeBothWays) {
  for (const auto& [plain, text] : kRfcVectors) {
    EXPECT_EQ(Encode(Bytes(plain)), text);
    std::vector<uint8_t> out;
    size_t offset = 99;
    ASSERT_TRUE(DecodeStrict(text, &out, &offset)) << text;
    EXPECT_EQ(out, Bytes(plain));
    EXPECT_EQ(DecodeLenient(text), Bytes(plain)) << text;
  }
}

TEST(Base64, RoundTripsEveryByteAndLength) {
  std::mt19937 random(7);
  for (size_t length = 0; length < 70; ++length) {
    std::vector<uint8_t> data(length);
    for (auto& b : data) b = static_cast<uint8_t>(random());
    const std::string text = Encode(data);
    EXPECT_EQ(text.size() % 4, 0u);
    std::vector<uint8_t> out;
    size_t offset = 0;
    ASSERT_TRUE(DecodeStrict(text, &out, &offset));
    EXPECT_EQ(out, data);
    EXPECT_EQ(DecodeLenient(text), data);
  }
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(DecodeLenient(Encode(all)), all);
}

TEST(Base64, StrictReadingRefusesAnythingElseAndPointsAtTheFault) {
  const std::pair<const char*, size_t> cases[] = {
      {"Zg", 2},          // missing padding
      {"Zg=", 3},         // half the padding
      {"Z===", 1},        // padding after one character
      {"Zg=A", 3},        // data after the first "="
      {"Zg==Zg==", 2},    // padding in the middle
      {"Zm9v\n", 4},      // a line break
      {"Zm9v YmFy", 4},   // a space
      {"Zm9$", 3},        // outside the alphabet
      {"Zm9-", 3},        // the URL alphabet is not this one
      {"====", 0},
      {"Zm9vY", 5},
  };
  for (const auto& [text, offset] : cases) {
    std::vector<uint8_t> out;
    size_t reported = 999;
    EXPECT_FALSE(DecodeStrict(text, &out, &reported)) << text;
    EXPECT_EQ(reported, offset) << text;
  }
}

TEST(Base64, LenientReadingStopsAtTheFirstStrayCharacter) {
  const std::pair<const char*, const char*> cases[] = {
      {"Zm9vYmFy===junk", "foobar"},
      {"Zm9v YmFy", "foo"},
      {"Zm9v\nYmFy", "foo"},
      {"Zm9vYg", "foob"},     // two characters of a group give one byte
      {"Zm9vYmE", "fooba"},   // three give two
      {"Zm9vY", "foo"},       // a single leftover character gives nothing
      {"!Zm9v", ""},
      {"password", "\xa5\xab\x2c\xc2\x8a\xdd"},  // plain text that happens to be base64
      {"pa\xc3\xa4ss", "\xa5"},                 // stops at the first non-ASCII byte
  };
  for (const auto& [text, plain] : cases) {
    EXPECT_EQ(DecodeLenient(text), Bytes(plain)) << text;
  }
}

}  // namespace
}  // namespace arvix::base64
