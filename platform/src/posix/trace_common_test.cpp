// A trace provider that no consumer enables, on both systems: on Linux no
// ARVIX_TRACE_FILE in the environment; on Windows no session enabling its
// GUID (under Wine none can: its trace sessions never enable a provider).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <tuple>
#include <vector>

#include "platform/trace.h"

namespace platform {
namespace {

constexpr const char* kGuid = "{6D1B2C3A-4E5F-4A7B-8C9D-0E1F2A3B4C5D}";

TEST(TraceCommonTest, WithoutAConsumerItRegistersOnceAndStaysDisabled) {
  if (std::getenv("ARVIX_TRACE_FILE") != nullptr) GTEST_SKIP() << "ARVIX_TRACE_FILE is set: a consumer is present";
  using Heard = std::tuple<bool, std::uint8_t, std::uint64_t>;
  std::vector<Heard> heard;
  TraceProvider provider("Arvix.Common", kGuid);
  EXPECT_FALSE(provider.IsRegistered());
  ASSERT_TRUE(provider.Register(
      [&](bool enabled, std::uint8_t level, std::uint64_t keywords) { heard.emplace_back(enabled, level, keywords); }));
  EXPECT_TRUE(provider.IsRegistered());
  EXPECT_FALSE(provider.Register()) << "a second registration";
  EXPECT_EQ(heard, std::vector<Heard>{Heard(false, 0, 0)});
  for (std::uint8_t level = 0; level <= 5; ++level) {
    EXPECT_FALSE(provider.IsEnabled(level, 0)) << "level " << int{level};
    EXPECT_FALSE(provider.IsEnabled(level, ~std::uint64_t{0})) << "level " << int{level};
  }
  provider.Write("Dropped", 1, 0, TraceOpcode::kInfo, provider.NewActivityId(), {{"n", std::int64_t{1}}});

  provider.Unregister();
  EXPECT_FALSE(provider.IsRegistered());
  provider.Unregister();  // a second time changes nothing
  EXPECT_TRUE(provider.Register()) << "registering again after unregistering";
  EXPECT_TRUE(provider.IsRegistered());
}

TEST(TraceCommonTest, ActivityIdsAreFreshAndNeverZero) {
  TraceProvider provider("Arvix.Common", kGuid);
  const std::uint64_t first = provider.NewActivityId();
  const std::uint64_t second = provider.NewActivityId();
  EXPECT_NE(first, 0u);
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace platform
