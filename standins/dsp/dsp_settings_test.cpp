// Tests of the processing library's settings as a host sees them: changes
// from concurrent clients, broken input samples, the limiter, named presets
// and the state in the save folder (saving, its failures, the two ways to
// end an instance).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "dsp_test_fixture.h"

namespace {

using namespace dsp_test;

class DspSettingsTest : public DspLibraryTest {};

// The JSON object in `file`; an empty object when there is none.
json ReadJson(const fs::path& file) {
  std::ifstream in(file);
  json value = json::parse(in, nullptr, /*allow_exceptions=*/false);
  return value.is_object() ? value : json::object();
}

// The gain (dB) that a steady block of `level` came out with.
double MeasuredGainDb(const std::vector<float>& out, float level) { return 20.0 * std::log10(out[0] / level); }

// A 1 kHz sine, both channels, continuing at `position`.
std::vector<float> Sine(int frames, float amplitude, int64_t& position) {
  std::vector<float> block(2 * static_cast<size_t>(frames));
  for (int f = 0; f < frames; ++f, ++position) {
    const float x = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * position / kRate));
    block[2 * f] = x;
    block[2 * f + 1] = -x;
  }
  return block;
}

// ---------------------------------------------------------------------------
// One setting, one value

// Two clients set opposite gains at the same moment, many times over. After
// each round the gain that "get" reports, the one in the state file and the
// one ProcessAudio applies must be the same.
TEST_F(DspSettingsTest, ConcurrentGainChangesLeaveOneGainReportedSavedAndApplied) {
  constexpr int kFrames = 16;
  constexpr float kLevel = 0.01f;  // +20 dB stays far below the limiter's ceiling
  constexpr int kRounds = 2000;
  NvxInstance instance = Make(kFrames);
  ASSERT_NE(instance, nullptr);
  const std::vector<float> input = Constant(kFrames, kLevel, kLevel);

  std::atomic<int> go{0};
  std::atomic<int> done{0};
  std::atomic<bool> quit{false};
  const auto client = [&](const char* request) {
    NvxClient c = L().NewClient()(instance);
    for (int round = 1;; ++round) {
      while (go.load() < round) {
        if (quit.load()) {
          L().DeleteClient()(c);
          return;
        }
        std::this_thread::yield();
      }
      int32_t status = 0;
      L().FreeJsonAnswer()(L().ProcessJson()(c, request, &status));
      done.fetch_add(1);
    }
  };
  std::thread down(client, R"({"set":{"settings":{"general":{"gain":-20}}}})");
  std::thread up(client, R"({"set":{"settings":{"general":{"gain":20}}}})");

  // Up to kRounds rounds, fewer on a machine too busy to finish them in
  // the time given; a client that does not answer within its deadline
  // fails the test.
  int mismatches = 0;
  bool answered = true;
  const auto budget_end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int round = 1; round <= kRounds && mismatches == 0 && std::chrono::steady_clock::now() < budget_end;
       ++round) {
    go.store(round);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (done.load() < 2 * round && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    if (done.load() != 2 * round) {
      answered = false;
      break;
    }
    const double reported = Get(instance, R"({"settings":null})")["settings"]["general"]["gain"].get<double>();
    EXPECT_EQ(L().SaveState()(instance), 0);
    const double saved = ReadJson(folder_ / "state.json").value("gain", 1000.0);
    const double applied = MeasuredGainDb(Run(instance, input, 2), kLevel);
    if (std::fabs(reported - applied) > 0.01 || saved != reported) {
      ++mismatches;
      ADD_FAILURE() << "round " << round << ": reported " << reported << " dB, saved " << saved
                    << " dB, applied " << applied << " dB";
    }
  }
  quit.store(true);
  down.join();
  up.join();
  EXPECT_TRUE(answered) << "the clients did not answer in time";
  EXPECT_EQ(mismatches, 0);
}

// ---------------------------------------------------------------------------
// Broken input samples

TEST_F(DspSettingsTest, NonFiniteInputIsPlayedAsSilenceAndLeavesTheMetersWorking) {
  constexpr int kFrames = 240;
  struct Case {
    float sample;
    bool operate;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {{nan, true}, {inf, true}, {-inf, true}, {nan, false}, {inf, false}, {-inf, false}};
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sample) + (c.operate ? " operating" : " bypassed"));
    NvxInstance instance = Make(kFrames, folder_ / std::to_string(index++));
    ASSERT_NE(instance, nullptr);
    Set(instance, c.operate ? R"({"settings":{"general":{"operate":true,"gain":6.020599913279624}}})"
                            : R"({"settings":{"general":{"operate":false}}})");
    std::vector<float> block = Constant(kFrames, 0.25f, 0.25f);
    Run(instance, block);  // a ramp block, if any
    block[10] = c.sample;
    block[11] = c.sample;
    const std::vector<float> out = Run(instance, block);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return std::isfinite(x); }));
    EXPECT_EQ(out[10], 0.0f);
    EXPECT_EQ(out[11], 0.0f);
    // The rest of the block is untouched by the broken sample.
    EXPECT_EQ(out[12], c.operate ? out[200] : 0.25f);

    // Two seconds of steady DC later every meter reads the DC again.
    Run(instance, Constant(kFrames, 0.25f, 0.25f), 2 * kRate / kFrames);
    const json vu = Get(instance, R"({"vu":null})")["vu"];
    EXPECT_FALSE(vu["in"]["standby"].get<bool>());
    for (int ch = 0; ch < 2; ++ch) {
      EXPECT_NEAR(vu["in"]["vu"]["pk"][ch].get<float>(), -12.04, 0.01);
      EXPECT_NEAR(vu["in"]["vu"]["vu"][ch].get<float>(), -12.04, 0.1);
      const float out_level = c.operate ? -6.02f : -12.04f;
      EXPECT_NEAR(vu["out"]["vu"]["pk"][ch].get<float>(), out_level, 0.01);
      EXPECT_NEAR(vu["out"]["vu"]["vu"][ch].get<float>(), out_level, 0.1);
    }
    End(instance);
  }
}

// ---------------------------------------------------------------------------
// Limiter

TEST_F(DspSettingsTest, LimiterHoldsItsCeilingOnAHotSine) {
  constexpr int kFrames = 256;
  for (const double limit : {0.0, -0.1, -6.0, -20.0}) {
    SCOPED_TRACE(limit);
    NvxInstance instance = Make(kFrames, folder_ / std::to_string(limit));
    ASSERT_NE(instance, nullptr);
    Set(instance, R"({"settings":{"general":{"gain":12,"limiter":true,"limit":)" + json(limit).dump() + "}}}");
    const float ceiling = static_cast<float>(std::pow(10.0, limit / 20.0));
    int64_t position = 0;
    float loudest = 0.0f;
    for (int b = 0; b < kRate / 2 / kFrames; ++b) {  // half a second of a sine of 0.9: 3.58 after the gain
      const std::vector<float> out = Run(instance, Sine(kFrames, 0.9f, position));
      for (const float x : out) loudest = std::max(loudest, std::fabs(x));
    }
    EXPECT_LE(loudest, ceiling);
    EXPECT_GE(loudest, 0.99f * ceiling);  // limited to the ceiling, not below it
    EXPECT_NEAR(Get(instance, R"({"vu":null})")["vu"]["out"]["vu"]["pk"][0].get<float>(), limit, 0.1);

    // The gain reduction recovers smoothly: on a quiet signal that needs
    // none the output grows block by block until the input passes unchanged.
    Set(instance, R"({"settings":{"general":{"gain":0}}})");
    const std::vector<float> quiet = Constant(kFrames, 0.001f, 0.001f);
    Run(instance, quiet);  // the gain ramp
    float previous = 0.0f;
    for (int b = 0; b < 10; ++b) {
      const float now = Run(instance, quiet)[0];
      EXPECT_GE(now, previous) << "block " << b;
      previous = now;
    }
    EXPECT_EQ(Run(instance, quiet, kRate / kFrames), quiet);

    // Operate off bypasses the limiter as well, bit for bit.
    Set(instance, R"({"settings":{"general":{"gain":12,"operate":false}}})");
    Run(instance, Sine(kFrames, 0.9f, position));  // the crossfade block
    const std::vector<float> hot = Sine(kFrames, 0.9f, position);
    EXPECT_EQ(Run(instance, hot), hot);
    End(instance);
  }
}

TEST_F(DspSettingsTest, WithoutTheLimiterTheGainPassesAboveFullScale) {
  constexpr int kFrames = 256;
  NvxInstance instance = Make(kFrames);
  ASSERT_NE(instance, nullptr);
  Set(instance, R"({"settings":{"general":{"gain":12,"limiter":false}}})");
  const std::vector<float> out = Run(instance, Constant(kFrames, 0.5f, -0.5f), 2);
  EXPECT_NEAR(out[0], 1.9905359f, 1e-5f);
  EXPECT_NEAR(out[1], -1.9905359f, 1e-5f);
}

// ---------------------------------------------------------------------------
// Presets and state

TEST_F(DspSettingsTest, PresetsAreSavedListedLoadedAndKeptAcrossARestart) {
  constexpr int kFrames = 64;
  const fs::path folder = folder_ / "device";
  NvxInstance first = Make(kFrames, folder);
  ASSERT_NE(first, nullptr);

  Set(first, R"({"settings":{"general":{"gain":-6,"limiter":false,"limit":-3}}})");
  auto [saved, status] = Request(first, R"({"set":{"presetinfo":{"save":"Speech"}}})");
  ASSERT_EQ(status, 0) << saved.dump();
  EXPECT_EQ(saved["set"]["presetinfo"],
            json({{"name", "Speech"}, {"list", {"Default", "Speech"}}, {"modified", false}}));
  Set(first, R"({"settings":{"general":{"gain":3,"limiter":true,"limit":-1}},"presetinfo":{"save":"Music"}})");
  EXPECT_EQ(Get(first, R"({"presetinfo":null})")["presetinfo"],
            json({{"name", "Music"}, {"list", {"Default", "Music", "Speech"}}, {"modified", false}}));

  Set(first, R"({"settings":{"general":{"gain":4,"operate":false}}})");
  EXPECT_EQ(Get(first, R"({"presetinfo":{"modified":null}})")["presetinfo"]["modified"], true);

  // Loading sets gain, limiter and limit, keeps the operate switch, and is
  // what the audio gets.
  auto [loaded, load_status] = Request(first, R"({"set":{"presetinfo":{"name":"Speech"}}})");
  ASSERT_EQ(load_status, 0) << loaded.dump();
  EXPECT_EQ(loaded["set"]["settings"]["general"],
            json({{"operate", false}, {"gain", -6.0}, {"limiter", false}, {"limit", -3.0}}));
  EXPECT_EQ(loaded["set"]["presetinfo"]["name"], "Speech");
  Set(first, R"({"settings":{"general":{"operate":true}}})");
  EXPECT_NEAR(MeasuredGainDb(Run(first, Constant(kFrames, 0.5f, 0.5f), 2), 0.5f), -6.0, 1e-4);

  Set(first, R"({"presetinfo":{"load":"Default"}})");
  EXPECT_EQ(Get(first, R"({"settings":null})")["settings"]["general"],
            json({{"operate", true}, {"gain", 0.0}, {"limiter", true}, {"limit", 0.0}}));
  Set(first, R"({"presetinfo":{"load":"Music"}})");
  End(first);
  EXPECT_TRUE(fs::exists(folder / "presets.json"));
  EXPECT_FALSE(fs::exists(folder / "presets.json.tmp"));

  // A restart keeps the settings, the current preset and the list.
  NvxInstance second = Make(kFrames, folder);
  ASSERT_NE(second, nullptr);
  const json now = Get(second);
  EXPECT_EQ(now["settings"]["general"], json({{"operate", true}, {"gain", 3.0}, {"limiter", true}, {"limit", -1.0}}));
  EXPECT_EQ(now["presetinfo"], json({{"name", "Music"}, {"list", {"Default", "Music", "Speech"}}, {"modified", false}}));
  Set(second, R"({"presetinfo":{"name":"Speech"}})");
  EXPECT_EQ(Get(second, R"({"settings":null})")["settings"]["general"]["gain"], -6.0);
}

TEST_F(DspSettingsTest, AStateFileWithoutTheNewerKeysStillLoads) {
  fs::create_directories(folder_);
  std::ofstream(folder_ / "state.json") << R"({"processorname":"Old","gain":-2.5,"operate":false})";
  NvxInstance instance = Make();
  ASSERT_NE(instance, nullptr);
  const json now = Get(instance);
  EXPECT_EQ(now["processorname"], "Old");
  EXPECT_EQ(now["settings"]["general"], json({{"operate", false}, {"gain", -2.5}, {"limiter", true}, {"limit", 0.0}}));
  EXPECT_EQ(now["presetinfo"]["name"], "Default");
}

// ExitProcess saves the last changes; TerminateProcess frees without saving,
// also while an update loop runs (whose end would otherwise save).
TEST_F(DspSettingsTest, ExitProcessSavesAndTerminateProcessDoesNot) {
  struct Case {
    bool terminate;
    bool update_loop;
    const char* expected;
  };
  const Case cases[] = {{true, true, "Before"}, {true, false, "Before"}, {false, true, "Last"}, {false, false, "Last"}};
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.terminate ? "TerminateProcess" : "ExitProcess") +
                 (c.update_loop ? " with" : " without") + " an update loop");
    const fs::path folder = folder_ / std::to_string(index++);
    NvxInstance instance = Make(256, folder);
    ASSERT_NE(instance, nullptr);
    std::optional<UpdateThread> loop;
    if (c.update_loop) {
      loop.emplace(L(), instance);
      ASSERT_EQ(L().WaitUpdateThreadReady()(instance, 5000), 0);
    }
    Set(instance, R"({"processorname":"Before"})");
    if (c.update_loop) {
      // Wait for the loop's own save, so that its next one is a whole
      // period away from the change below.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (ReadJson(folder / "state.json").value("processorname", "") != "Before" &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    } else {
      ASSERT_EQ(L().SaveState()(instance), 0);
    }
    ASSERT_EQ(ReadJson(folder / "state.json").value("processorname", ""), "Before");
    Set(instance, R"({"processorname":"Last"})");
    std::erase(instances_, instance);
    if (c.terminate) {
      L().TerminateProcess()(instance);
    } else {
      L().ExitProcess()(instance);
    }
    if (loop) { EXPECT_EQ(loop->Wait(), std::optional<int32_t>(0)); }
    EXPECT_EQ(ReadJson(folder / "state.json").value("processorname", ""), c.expected);
  }
}

// A save folder that cannot be written is reported once, not on every
// retry; saving resumes (and says so once) when the cause goes away.
TEST_F(DspSettingsTest, ASaveFailureIsReportedOnceAndRetriedUntilItHeals) {
  struct Case {
    const char* name;
    int severity;  // of the one report
    void (*make_fail)(const fs::path& folder);
    void (*heal)(const fs::path& folder);
  };
  const Case cases[] = {
      {"device folder removed", 3, [](const fs::path& folder) { fs::remove_all(folder); },
       [](const fs::path& folder) { fs::create_directories(folder); }},
      {"state file replaced by a folder", 2,
       [](const fs::path& folder) {
         fs::remove(folder / "state.json");
         fs::create_directories(folder / "state.json" / "inside");
       },
       [](const fs::path& folder) { fs::remove_all(folder / "state.json"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = folder_ / c.name;
    NvxInstance instance = Make(256, folder);
    ASSERT_NE(instance, nullptr);
    UpdateThread loop(L(), instance);
    ASSERT_EQ(L().WaitUpdateThreadReady()(instance, 5000), 0);
    c.make_fail(folder);
    LogCollector::Take();

    // A second of changes, as from a moving slider.
    const auto window_end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (int i = 0; std::chrono::steady_clock::now() < window_end; ++i) {
      Set(instance, R"({"settings":{"general":{"gain":)" + std::to_string(-(i % 20)) + "}}}");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    auto log = LogCollector::Take();
    const auto reports = [&](int severity) {
      return std::count_if(log.begin(), log.end(), [&](const auto& line) {
        return line.first == severity && line.second.find("cannot save the instance state") != std::string::npos;
      });
    };
    EXPECT_EQ(reports(c.severity), 1);
    EXPECT_EQ(reports(2) + reports(3), 1);
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const auto& line) { return line.first == 2; }),
              reports(2));

    // Healed: the latest change reaches the file within the back-off.
    c.heal(folder);
    Set(instance, R"({"settings":{"general":{"gain":-7.5}}})");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (ReadJson(folder / "state.json").value("gain", 0.0) != -7.5 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(ReadJson(folder / "state.json").value("gain", 0.0), -7.5);
    L().StopUpdateThread()(instance);
    EXPECT_EQ(loop.Wait(), std::optional<int32_t>(0));
    log = LogCollector::Take();
    EXPECT_TRUE(LogCollector::Contains(log, 4, "saved in")) << "the recovery is reported";
    EXPECT_EQ(reports(2) + reports(3), 0);
    End(instance);
  }
}

}  // namespace
