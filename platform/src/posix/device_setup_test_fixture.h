#pragma once
// The fixture of the device setup tests, on both systems: a folder for the
// test's INF files and a hardware id of the test's own. On Linux each test
// gets a fresh registry, so its device nodes start from none; on Windows the
// nodes are the machine's (SetupAPI keeps them where the system does), so
// the hardware id names this test process, and packages or nodes other runs
// left behind do not fit it.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/text.h"
#ifndef _WIN32
#include "registry_test_support.h"
#endif

namespace platform::setup::testing {

#ifdef _WIN32
using FixtureBase = ::testing::Test;
#else
using FixtureBase = registry::testing::RegistryTest;
#endif

class DeviceSetupFixture : public FixtureBase {
 protected:
  void SetUp() override {
    FixtureBase::SetUp();
    if (HasFatalFailure()) return;
#ifdef _WIN32
    folder_ = std::filesystem::temp_directory_path() / ("arvix-setup-" + std::to_string(::GetCurrentProcessId()));
#else
    folder_ = dir_ / "package";
#endif
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    FixtureBase::TearDown();
  }

  static std::wstring HardwareId() {
#ifdef _WIN32
    return L"Root\\ArvixTest" + std::to_wstring(::GetCurrentProcessId());
#else
    return L"Root\\ArvixTest";
#endif
  }
  // An INF named `name` of the given [Version] section whose one model
  // names HardwareId().
  std::filesystem::path WriteInf(const std::string& name, const std::string& version) const {
    const std::filesystem::path inf = folder_ / name;
    std::ofstream(inf) << version << "\r\n[Manufacturer]\r\nM=Models,NTamd64\r\n[Models.NTamd64]\r\n"
                       << "\"Virtual Audio Arvix\"=Install, " << ToUtf8(HardwareId()) << "\r\n[Install]\r\n";
    return inf;
  }
  std::filesystem::path WriteMediaInf() const {
    return WriteInf("arvixtest.inf",
                    "[Version]\r\nSignature=\"$WINDOWS NT$\"\r\nClass=MEDIA\r\n"
                    "ClassGuid={4d36e96c-e325-11ce-bfc1-08002be10318}\r\nDriverVer=06/01/2024,1.0.0.13");
  }

  std::filesystem::path folder_;
};

}  // namespace platform::setup::testing
