/*
 * Runs TraceProvider against a real file: SetUp points ARVIX_TRACE_FILE at a per-process temporary
 * file and clears the level and keyword variables, TearDown clears them all and removes the file.
 * Each test registers, writes and unregisters before parsing the file, because the closing bracket
 * is written only on Unregister.
 */
#include "platform/trace.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

namespace fs = std::filesystem;

class TraceProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps parallel test processes from sharing a file.
    path_ = fs::temp_directory_path() / ("arvix-trace-platform-" + std::to_string(::getpid()) + ".json");
    ::setenv("ARVIX_TRACE_FILE", path_.c_str(), 1);
    ::unsetenv("ARVIX_TRACE_LEVEL");
    ::unsetenv("ARVIX_TRACE_KEYWORDS");
  }
  void TearDown() override {
    ::unsetenv("ARVIX_TRACE_FILE");
    ::unsetenv("ARVIX_TRACE_LEVEL");
    ::unsetenv("ARVIX_TRACE_KEYWORDS");
    fs::remove(path_);
  }
  // Throws on parse failure, so it must follow Unregister.
  nlohmann::json Read() {
    std::ifstream in(path_);
    return nlohmann::json::parse(in);
  }
  fs::path path_;
};

TEST_F(TraceProviderTest, EnabledRulesFollowLevelAndKeywordMask) {
  ::setenv("ARVIX_TRACE_LEVEL", "4", 1);
  ::setenv("ARVIX_TRACE_KEYWORDS", "0x100000000000", 1);
  TraceProvider provider("p", "{0}");
  std::uint8_t level = 0;
  std::uint64_t keywords = 0;
  ASSERT_TRUE(provider.Register([&](bool enabled, std::uint8_t l, std::uint64_t k) {
    EXPECT_TRUE(enabled);
    level = l;
    keywords = k;
  }));
  EXPECT_EQ(level, 4);
  EXPECT_EQ(keywords, std::uint64_t{1} << 44);
  struct Case {
    std::uint8_t level;
    std::uint64_t keyword;
    bool enabled;
  };
  // Level 5 is above the limit of 4; a keyword with only bit 45 misses the mask; keyword 0 passes
  // whatever the mask; a keyword sharing any bit with the mask passes.
  const Case cases[] = {{4, 1ull << 44, true},  {5, 1ull << 44, false}, {4, 1ull << 45, false},
                        {4, 0, true},           {1, 0, true},           {4, (1ull << 44) | (1ull << 45), true}};
  for (const Case& c : cases) {
    EXPECT_EQ(provider.IsEnabled(c.level, c.keyword), c.enabled) << int(c.level) << " " << c.keyword;
  }
  provider.Unregister();
  EXPECT_FALSE(provider.IsEnabled(1, 0));
}

TEST_F(TraceProviderTest, OutputIsValidJsonWhateverTheFieldsHold) {
  TraceProvider provider("Arvix.drv", "{F4EFD698-2AC5-4378-A303-7CCA788880B3}");
  ASSERT_TRUE(provider.Register());
  // Holds every escape AppendJsonString treats specially, a raw control byte (bell), and two- and
  // four-byte UTF-8.
  const std::wstring nasty = L"quote\" backslash\\ newline\n tab\t bell\a caf\u00E9 \U0001F3B5";
  provider.Write("ev\"ent", 5, 0, TraceOpcode::kInfo, 0,
                 {TraceField("inst_name", nasty), TraceField("counter", std::int64_t{-9000000000})});
  provider.Unregister();
  const nlohmann::json all = Read();
  // The metadata record plus the single event.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["ph"], "M");
  EXPECT_EQ(all[1]["name"], "ev\"ent");
  EXPECT_EQ(all[1]["args"]["inst_name"],
            "quote\" backslash\\ newline\n tab\t bell\a caf\xC3\xA9 \xF0\x9F\x8E\xB5");
  EXPECT_EQ(all[1]["args"]["counter"], -9000000000LL);
  EXPECT_EQ(all[1]["pid"], ::getpid());
}

TEST_F(TraceProviderTest, ConcurrentWritersProduceOneWellFormedTrace) {
  TraceProvider provider("p", "{0}");
  ASSERT_TRUE(provider.Register());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        const std::uint64_t id = provider.NewActivityId();
        provider.Write("a", 5, 1, TraceOpcode::kStart, id, {TraceField("counter", std::int64_t{i})});
        provider.Write("a", 5, 1, TraceOpcode::kStop, id, {TraceField("counter", std::int64_t{i})});
      }
    });
  }
  for (auto& thread : threads) thread.join();
  provider.Unregister();
  const nlohmann::json all = Read();
  // One metadata record plus 4 threads × 500 iterations × 2 events, 4001 elements in all.
  EXPECT_EQ(all.size(), 1u + 4 * 500 * 2);
}

TEST_F(TraceProviderTest, RegisterOnceAndUnopenableFileLeavesItDisabled) {
  TraceProvider provider("p", "{0}");
  ASSERT_TRUE(provider.Register());
  EXPECT_FALSE(provider.Register());
  provider.Unregister();
  EXPECT_FALSE(provider.IsRegistered());

  ::setenv("ARVIX_TRACE_FILE", "/nonexistent-folder/trace.json", 1);
  TraceProvider unopenable("p", "{0}");
  EXPECT_FALSE(unopenable.Register());
  EXPECT_FALSE(unopenable.IsEnabled(1, 0));
  EXPECT_FALSE(unopenable.IsRegistered());
  // The failed try leaves nothing behind: with a file that opens, it registers.
  ::setenv("ARVIX_TRACE_FILE", path_.c_str(), 1);
  // The failed open reset registered_, so the same object registers once the file can be opened.
  EXPECT_TRUE(unopenable.Register());
  EXPECT_TRUE(unopenable.IsEnabled(1, 0));
}

}  // namespace
}  // namespace platform
