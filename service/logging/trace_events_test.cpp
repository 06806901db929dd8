/*
 * Checks the trace catalogue against the JSON file that platform::TraceProvider writes when
 * ARVIX_TRACE_FILE names one, with ARVIX_TRACE_LEVEL and ARVIX_TRACE_KEYWORDS as filters. The
 * fixture gives each test its own file and clears the filters before and after. ReadEvents parses
 * the file and drops entries whose phase is "M". Each test registers a provider, writes and
 * unregisters before reading. It then compares names, phases, opcodes, levels, hex keywords,
 * fields and activity ids in the order they were written.
 */
#include "logging/trace_events.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/process.h"

namespace norvex::trace {
namespace {

namespace fs = std::filesystem;

// Points the provider at a fresh trace file for one test and restores the
// environment afterwards.
class TraceEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name and the process id keep the files of different tests and of concurrent runs
    // apart.
    path_ = fs::temp_directory_path() /
            ("arvix-trace-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
             "-" + std::to_string(platform::CurrentProcessId()) + ".json");
    // Removes a file left over from an earlier run, so that a stale file cannot pass as output.
    fs::remove(path_);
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
  nlohmann::json ReadEvents() {
    std::ifstream in(path_);
    const nlohmann::json all = nlohmann::json::parse(in);  // throws if not valid JSON
    nlohmann::json events = nlohmann::json::array();
    for (const auto& event : all) {
      if (event["ph"] != "M") events.push_back(event);
    }
    return events;
  }
  fs::path path_;
};

TEST_F(TraceEventsTest, ActivitiesAndEventsCarryNamesOpcodesAndFields) {
  platform::TraceProvider provider(kProviderName, kProviderGuid);
  ASSERT_TRUE(provider.Register());
  {
    Activity thread(kWdmThread, provider);
    thread.Start(L"Studio \"A\"");
    Activity loop(kAudioLoop, provider);
    loop.Start(L"Studio \"A\"", 41);
    loop.Stop(L"Studio \"A\"", 42);
    WriteEvent(kRegistryNameChange, L"Studio \"A\"", provider);
    thread.Stop(L"Studio \"A\"");
  }
  provider.Unregister();

  const nlohmann::json events = ReadEvents();
  // Two starts, two stops and one single event.
  ASSERT_EQ(events.size(), 5u);
  struct Expected {
    const char* name;
    int opcode;
    const char* phase;
    int level;
    std::uint64_t keyword;
    bool counter;
  };
  const Expected expected[] = {
      {"WDM thread", 1, "b", 4, kKeywordInstanceLife, false},
      {"Audio Loop", 1, "b", 5, kKeywordAudioPath, true},
      {"Audio Loop", 2, "e", 5, kKeywordAudioPath, true},
      {"Registry change: Name change", 0, "i", 5, 0, false},
      {"WDM thread", 2, "e", 4, kKeywordInstanceLife, false},
  };
  for (std::size_t i = 0; i < events.size(); ++i) {
    const auto& event = events[i];
    const Expected& want = expected[i];
    EXPECT_EQ(event["name"], want.name) << i;
    EXPECT_EQ(event["ph"], want.phase) << i;
    EXPECT_EQ(event["args"]["opcode"], want.opcode) << i;
    EXPECT_EQ(event["args"]["level"], want.level) << i;
    // The keyword is stored as a hex string, so it is parsed in base 16 before comparing.
    EXPECT_EQ(std::stoull(event["args"]["keyword"].get<std::string>(), nullptr, 16), want.keyword) << i;
    EXPECT_EQ(event["args"]["inst_name"], "Studio \"A\"") << i;
    EXPECT_EQ(event["args"].contains("counter"), want.counter) << i;
  }
  EXPECT_EQ(events[1]["args"]["counter"], 41);
  EXPECT_EQ(events[2]["args"]["counter"], 42);
  // Start and stop share an id; different activities do not.
  EXPECT_EQ(events[0]["id"], events[4]["id"]);
  EXPECT_EQ(events[1]["id"], events[2]["id"]);
  EXPECT_NE(events[0]["id"], events[1]["id"]);
  // Single events carry no activity id.
  EXPECT_FALSE(events[3].contains("id"));
}

TEST_F(TraceEventsTest, ActivityEndingWithoutStopIsStoppedAutomaticallyAtItsKindsLevelAndKeyword) {
  platform::TraceProvider provider(kProviderName, kProviderGuid);
  ASSERT_TRUE(provider.Register());
  std::set<std::uint64_t> ids;
  // Each activity goes out of scope right after Start, so each pass writes a start and an
  // automatic stop.
  for (const ActivityKind* kind : {&kWdmThread, &kLoop, &kReadingAudio, &kRegistryWatch}) {
    Activity activity(*kind, provider);
    activity.Start(L"dev");
    ids.insert(activity.Id());
  }
  {
    // Neither the never-started activity nor the one already stopped writes anything from its
    // destructor.
    Activity never_started(kLoop, provider);
    Activity stopped(kLoop, provider);
    stopped.Start(L"dev");
    stopped.Stop(L"dev");
    stopped.Stop(L"dev");  // a second stop writes nothing
  }
  provider.Unregister();
  const nlohmann::json events = ReadEvents();
  // Four pairs of start and automatic stop, plus one start and one stop: 4*2 + 2 = 10.
  ASSERT_EQ(events.size(), 10u);
  const std::pair<int, std::uint64_t> kinds[] = {{4, kKeywordInstanceLife},
                                                 {5, kKeywordInstanceLife},
                                                 {5, kKeywordAudioPath},
                                                 {5, kKeywordRegistryWatch}};
  for (int i = 0; i < 4; ++i) {
    const auto& start = events[2 * i];
    const auto& automatic = events[2 * i + 1];
    EXPECT_EQ(start["args"]["opcode"], 1);
    EXPECT_EQ(automatic["name"], "ActivityStoppedAutomatically");
    EXPECT_EQ(automatic["args"]["opcode"], 2);
    EXPECT_EQ(automatic["args"]["level"], kinds[i].first);
    EXPECT_EQ(std::stoull(automatic["args"]["keyword"].get<std::string>(), nullptr, 16), kinds[i].second);
    EXPECT_EQ(automatic["id"], start["id"]);
    // The automatic stop carries no fields, not even the instance name.
    EXPECT_FALSE(automatic["args"].contains("inst_name"));
  }
  // Four distinct ids show that each Start draws a fresh activity id.
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_EQ(events[8]["args"]["opcode"], 1);
  EXPECT_EQ(events[9]["args"]["opcode"], 2);
  EXPECT_EQ(events[9]["name"], "Loop");
}

// Every activity started and stopped once, then every single event.
void WriteWholeCatalogue(platform::TraceProvider& provider) {
  // Start and Stop come back to back, so each enabled activity gives exactly two events.
  for (const ActivityKind* kind : kAllActivities) {
    Activity activity(*kind, provider);
    activity.Start(L"dev");
    activity.Stop(L"dev");
  }
  for (const char* name : kAllSingleEvents) WriteEvent(name, L"dev", provider);
}

TEST_F(TraceEventsTest, LevelAndKeywordMaskSelectEvents) {
  ::setenv("ARVIX_TRACE_LEVEL", "4", 1);
  // Level 4 admits only informational events, so the level-5 activities and all single events drop
  // out.
  platform::TraceProvider informational(kProviderName, kProviderGuid);
  ASSERT_TRUE(informational.Register());
  WriteWholeCatalogue(informational);
  informational.Unregister();
  nlohmann::json events = ReadEvents();
  ASSERT_EQ(events.size(), 2u);  // only "WDM thread" is informational
  EXPECT_EQ(events[0]["name"], "WDM thread");

  ::unsetenv("ARVIX_TRACE_LEVEL");
  ::setenv("ARVIX_TRACE_KEYWORDS", "400000000000", 1);  // bit 46: registry watch
  // A new provider is registered after the environment changes, and the test expects the file to
  // hold only this provider's events.
  platform::TraceProvider registry_only(kProviderName, kProviderGuid);
  ASSERT_TRUE(registry_only.Register());
  WriteWholeCatalogue(registry_only);
  registry_only.Unregister();
  events = ReadEvents();
  // The registry watch activity, and the single events, which have no keyword.
  ASSERT_EQ(events.size(), 2u + std::size(kAllSingleEvents));
  EXPECT_EQ(events[0]["name"], "registry watch");
  EXPECT_EQ(events[1]["name"], "registry watch");
  for (std::size_t i = 0; i < std::size(kAllSingleEvents); ++i) {
    EXPECT_EQ(events[2 + i]["name"], kAllSingleEvents[i]);
  }
}

TEST_F(TraceEventsTest, NothingIsWrittenWhenNoConsumerEnablesTheProvider) {
  ::unsetenv("ARVIX_TRACE_FILE");
  platform::TraceProvider provider(kProviderName, kProviderGuid);
  bool reported_enabled = true;
  // The enable callback receives false at registration when no file is configured.
  ASSERT_TRUE(provider.Register([&](bool enabled, std::uint8_t, std::uint64_t) { reported_enabled = enabled; }));
  EXPECT_FALSE(reported_enabled);
  for (const ActivityKind* kind : kAllActivities) {
    EXPECT_FALSE(provider.IsEnabled(kind->level, kind->keyword));
    Activity activity(*kind, provider);
    activity.Start(L"dev");  // ends without stop: no automatic stop either
  }
  WriteEvent(kStoppingInstance, L"dev", provider);
  provider.Unregister();
  // No file appears at all when the provider was never enabled.
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(TraceEventsTest, ProcessProviderHasTheServicesNameAndId) {
  // Compared against literals rather than the header's constants, so a change to either shows up
  // here.
  EXPECT_EQ(Provider().Name(), "Arvix.drv");
  EXPECT_EQ(Provider().Guid(), "{F4EFD698-2AC5-4378-A303-7CCA788880B3}");
  ASSERT_TRUE(RegisterProvider());
  EXPECT_FALSE(RegisterProvider());  // once while a run is active
  WriteEvent(kStoppedInstance, L"dev");
  UnregisterProvider();
  // After UnregisterProvider, the shared provider reports disabled even at the verbose level with
  // no keyword.
  EXPECT_FALSE(Provider().IsEnabled(kLevelVerbose, 0));
  std::ifstream in(path_);
  const nlohmann::json all = nlohmann::json::parse(in);
  // The raw file, unfiltered: an entry carrying the provider's name and id, then the one event.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["args"]["guid"], "{F4EFD698-2AC5-4378-A303-7CCA788880B3}");
  EXPECT_EQ(all[0]["args"]["provider"], "Arvix.drv");
  EXPECT_EQ(all[1]["name"], "Stopped instance");
}

}  // namespace
}  // namespace norvex::trace
