#pragma once
// Shared fixture of the processing library's tests: the library loaded from
// <build>/bin through the service's loader and called only through its
// exports, with its log collected.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "processing/dyn_loader.h"

namespace dsp_test {

namespace fs = std::filesystem;
using nlohmann::json;
using norvex::helper::CDynLoader;

inline constexpr int kRate = 48000;

// ---------------------------------------------------------------------------
// Fixtures and helpers

// The library's log, collected from whatever thread it arrives on.
struct LogCollector {
  static void Callback(int severity, const char* text) {
    std::lock_guard lock(mutex);
    lines.emplace_back(severity, text);
  }
  static std::vector<std::pair<int, std::string>> Take() {
    std::lock_guard lock(mutex);
    return std::exchange(lines, {});
  }
  static bool Contains(const std::vector<std::pair<int, std::string>>& seen, int severity,
                       const std::string& part) {
    for (const auto& [s, text] : seen) {
      if (s == severity && text.find(part) != std::string::npos) return true;
    }
    return false;
  }
  static inline std::mutex mutex;
  static inline std::vector<std::pair<int, std::string>> lines;
};

// An environment variable set for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class DspLibraryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    loader_ = new CDynLoader();
    ASSERT_TRUE(loader_->LoadProcessingLibrary(L"norvex.arvix.so"));
    loader_->SetLoggerCallback()(&LogCollector::Callback);
  }
  static void TearDownTestSuite() {
    if (loader_ != nullptr) loader_->SetLoggerCallback()(nullptr);
    delete loader_;
    loader_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(loader_, nullptr);
    L().SetLogSeverity()(4);
    LogCollector::Take();
    folder_ = fs::temp_directory_path() /
              ("dsp_test_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
  }
  void TearDown() override {
    for (NvxInstance instance : instances_) L().ExitProcess()(instance);
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  static const CDynLoader& L() { return *loader_; }

  // An instance that the test ends; InitProcess3 with the given block size.
  NvxInstance Make(int32_t frames = 256, const fs::path& folder = {}) {
    NvxParameters parameters = L().NewParameters()();
    NvxInstance instance =
        L().InitProcess3()((folder.empty() ? folder_ : folder).c_str(), parameters, frames);
    L().FreeParameters()(parameters);
    if (instance != nullptr) instances_.push_back(instance);
    return instance;
  }
  void End(NvxInstance instance) {
    std::erase(instances_, instance);
    L().ExitProcess()(instance);
  }

  // Sends one request; returns the parsed answer and the status.
  static std::pair<json, int32_t> Request(NvxInstance instance, const std::string& text) {
    NvxClient client = L().NewClient()(instance);
    EXPECT_NE(client, nullptr);
    int32_t status = 0;
    char* answer = L().ProcessJson()(client, text.c_str(), &status);
    json parsed;
    if (answer != nullptr) {
      parsed = json::parse(answer, nullptr, false);
      L().FreeJsonAnswer()(answer);
    }
    L().DeleteClient()(client);
    return {parsed, status};
  }
  static json Get(NvxInstance instance, const std::string& tree = "null") {
    auto [answer, status] = Request(instance, "{\"get\":" + tree + "}");
    EXPECT_EQ(status, 0) << answer.dump();
    return answer["get"];
  }
  static void Set(NvxInstance instance, const std::string& tree) {
    auto [answer, status] = Request(instance, "{\"set\":" + tree + "}");
    ASSERT_EQ(status, 0) << answer.dump();
  }

  // Processes `blocks` blocks of `input` (interleaved, one block long)
  // through the instance's own buffers; returns the last output block.
  static std::vector<float> Run(NvxInstance instance, const std::vector<float>& input, int blocks = 1) {
    const size_t samples = input.size();
    for (int b = 0; b < blocks; ++b) {
      std::copy(input.begin(), input.end(), L().GetBufferIn()(instance));
      EXPECT_EQ(L().ProcessAudio()(instance, L().GetBufferIn()(instance), L().GetBufferOut()(instance)), 0);
    }
    const float* out = L().GetBufferOut()(instance);
    return std::vector<float>(out, out + samples);
  }

  static inline CDynLoader* loader_ = nullptr;
  fs::path folder_;
  std::vector<NvxInstance> instances_;
};

inline std::vector<float> Constant(int frames, float left, float right) {
  std::vector<float> block(2 * static_cast<size_t>(frames));
  for (int f = 0; f < frames; ++f) {
    block[2 * f] = left;
    block[2 * f + 1] = right;
  }
  return block;
}

inline std::vector<float> Noise(int frames, float amplitude, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> dist(-amplitude, amplitude);
  std::vector<float> block(2 * static_cast<size_t>(frames));
  for (float& x : block) x = dist(random);
  return block;
}


// Runs StartUpdateThread on a thread of its own, as the host does.
class UpdateThread {
 public:
  UpdateThread(const CDynLoader& l, NvxInstance instance)
      : result_(std::async(std::launch::async, [&l, instance] { return l.StartUpdateThread()(instance, 0); })) {}
  // The loop's result, or nullopt when it did not end within two seconds.
  std::optional<int32_t> Wait() {
    if (result_.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return std::nullopt;
    return result_.get();
  }

 private:
  std::future<int32_t> result_;
};

}  // namespace dsp_test
