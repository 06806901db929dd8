// Reading driver packages and comparing their versions.
#include "inf_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/error_codes.h"
#include "platform/device_setup.h"
#include "platform/guid.h"

namespace platform::setup {
namespace {

namespace fs = std::filesystem;

// Gives each test its own folder, named after the test, so tests never see one another's packages;
// TearDown removes it.
class InfFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("inf_file_test_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  // Each call overwrites the same Package.inf in the test's folder, so a loop can reuse one path
  // for every case.
  fs::path Write(const std::string& text) {
    const fs::path p = folder_ / "Package.inf";
    std::ofstream(p) << text;
    return p;
  }
  fs::path folder_;
};

// The plain [Models] lists Root\Old under another install section, and it must not appear in the
// result. %Maker% has to expand in both [Manufacturer] and Provider.
constexpr const char* kGood = R"(; comment
[Version]
Signature="$WINDOWS NT$"
Class=MEDIA
ClassGuid={4d36e96c-e325-11ce-bfc1-08002be10318}
Provider=%Maker%
DriverVer=06/01/2024,1.0.0.13

[Manufacturer]
%Maker%=Models,NTamd64

[Models]
%Old%=Old_Install, Root\Old

[Models.NTamd64]
%Desc%=Install, Root\VirtualAudioArvix, Root\Second

[Install]
DriverHost=arvix-vad

[Strings]
Maker="NORVEX"
Desc="Virtual Audio Arvix"
)";

TEST_F(InfFileTest, ReadsClassVersionModelsAndHost) {
  InfPackage p;
  std::string detail;
  // ASSERT stops the test before the field checks if the read fails, and the streamed detail shows
  // why.
  ASSERT_EQ(ReadInf(Write(kGood), &p, &detail), 0u) << detail;
  EXPECT_EQ(p.class_name, L"MEDIA");
  EXPECT_EQ(GuidToString(p.class_guid, GuidCase::kLower), L"{4d36e96c-e325-11ce-bfc1-08002be10318}");
  EXPECT_EQ(p.driver_ver, L"06/01/2024,1.0.0.13");
  EXPECT_EQ(p.provider, L"NORVEX");
  // The decorated models section wins over the plain one.
  EXPECT_EQ(p.hardware_ids, (std::vector<std::wstring>{L"Root\\VirtualAudioArvix", L"Root\\Second"}));
  EXPECT_EQ(p.description, L"Virtual Audio Arvix");
  // DriverHost is read from [Install], the install section named by the first usable model line.
  EXPECT_EQ(p.host_program, L"arvix-vad");
}

TEST_F(InfFileTest, ReportsWhatIsWrong) {
  const struct {
    std::string text;
    uint32_t code;
    std::string detail;
  } cases[] = {
      {"[Version]\nClass=MEDIA\n[Broken\n", kErrorInvalidData, "line 3"},
      {"[Version]\nClass=MEDIA\n", kErrorNoAssociatedClass, "ClassGuid"},
      {"[Version]\nClassGuid={4d36e96c-e325-11ce-bfc1-08002be10318}\n", kErrorNoAssociatedClass, "Class"},
      {"[Version]\nClass=MEDIA\nClassGuid=not-a-guid\n", kErrorNoAssociatedClass, "ClassGuid"},
  };
  for (const auto& c : cases) {
    InfPackage p;
    std::string detail;
    EXPECT_EQ(ReadInf(Write(c.text), &p, &detail), c.code) << c.text;
    EXPECT_NE(detail.find(c.detail), std::string::npos) << detail;
    // The thread-local reason must match the detail returned by the same call.
    EXPECT_EQ(LastInfError(), detail);
  }
  InfPackage p;
  std::string detail;
  EXPECT_EQ(ReadInf(folder_ / "missing.inf", &p, &detail), kErrorFileNotFound);
  EXPECT_NE(LastInfError().find("missing.inf"), std::string::npos);
  ASSERT_EQ(ReadInf(Write(kGood), &p, &detail), 0u);
  // A successful read must clear the reason left by the missing-file failure.
  EXPECT_EQ(LastInfError(), "");
}

TEST(DriverVerTest, ParsesAndOrdersDateThenVersion) {
  std::array<uint32_t, 7> v{};
  ASSERT_TRUE(ParseDriverVer(L"06/01/2024,1.0.0.13", &v));
  EXPECT_EQ(v, (std::array<uint32_t, 7>{2024, 6, 1, 1, 0, 0, 13}));
  ASSERT_TRUE(ParseDriverVer(L"12/31/2023", &v));
  EXPECT_EQ(v, (std::array<uint32_t, 7>{2023, 12, 31, 0, 0, 0, 0}));
  // Among these, "06/01/24x" fails on a non-digit, "06/01/2024,1,2" has three comma parts, and
  // "06/01/02024" has a five-digit year.
  for (const wchar_t* bad : {L"", L"2024-06-01,1.0", L"13/01/2024,1.0", L"06/01/2024,1.x", L"06/01/2024,1..2",
                             L"06/01/2024,1,2", L"06/01/24x",
                             // signs, blanks, impossible days and numbers too large
                             // for a version part must not order as a newer package
                             L"01/01/-1", L"+1/ 2/2020", L"02/31/2020", L"02/29/2023", L"06/01/2024,99999999999",
                             L"06/01/2024,65536", L"06/01/2024,1.2.3.4.5", L"06/01/02024"}) {
    // ParseDriverVer writes v only on success, so a failed case cannot disturb later checks.
    EXPECT_FALSE(ParseDriverVer(bad, &v)) << bad;
  }
  const auto ver = [](const wchar_t* text) {
    std::array<uint32_t, 7> out{};
    EXPECT_TRUE(ParseDriverVer(text, &out)) << text;
    return out;
  };
  // A later date is newer even with a lower version; on the same date the
  // version decides, numerically (10 > 9).
  EXPECT_GT(ver(L"01/02/2025,0.1"), ver(L"12/31/2024,9.9.9.9"));
  EXPECT_GT(ver(L"06/01/2024,1.0.0.10"), ver(L"06/01/2024,1.0.0.9"));
  EXPECT_EQ(ver(L"06/01/2024,1.0"), ver(L"06/01/2024,1.0.0.0"));
  // This checks the upper bounds: 65535 is the largest accepted part, and 02/29 is valid in the
  // leap year 2024.
  EXPECT_EQ(ver(L"02/29/2024,65535"), (std::array<uint32_t, 7>{2024, 2, 29, 65535, 0, 0, 0}));
}

TEST(GuidTest, TextFormsRoundTrip) {
  // GuidToString defaults to upper case. ParseGuid accepts mixed case, with or without braces.
  const Guid g{0xAC4D81CC, 0x5790, 0x417E, {0x92, 0x79, 0x43, 0xF8, 0x39, 0xFA, 0xE5, 0x74}};
  EXPECT_EQ(GuidToString(g), L"{AC4D81CC-5790-417E-9279-43F839FAE574}");
  EXPECT_EQ(GuidToString(g, GuidCase::kLower), L"{ac4d81cc-5790-417e-9279-43f839fae574}");
  EXPECT_EQ(ParseGuid(L"{ac4d81cc-5790-417E-9279-43f839fae574}"), g);
  EXPECT_EQ(ParseGuid(L"ac4d81cc-5790-417e-9279-43f839fae574"), g);
  // Each of these must be rejected: empty text, a missing closing brace, an underscore in place of
  // a dash, and a non-hex digit.
  for (const wchar_t* bad : {L"", L"{ac4d81cc-5790-417e-9279-43f839fae574", L"{ac4d81cc-5790-417e-9279_43f839fae574}",
                             L"{ac4d81cg-5790-417e-9279-43f839fae574}"}) {
    EXPECT_FALSE(ParseGuid(bad)) << bad;
  }
  EXPECT_NE(NewRandomGuid(), NewRandomGuid());
  // data3 is bytes 6 and 7, and NewRandomGuid forces the top nibble of byte 6 to 4, so data3 >> 12
  // is 4.
  EXPECT_EQ(NewRandomGuid().data3 >> 12, 4);  // version 4
}

}  // namespace
}  // namespace platform::setup
