/*
 * Checks three things: the manager's composed paths reach the service's keys, device keys replace
 * backslashes, and the value tables hold the read order and rules the service relies on.
 */
#include "common/registry_layout.h"

#include <gtest/gtest.h>

#include "platform/text.h"

namespace arvix::layout {
namespace {

TEST(RegistryLayout, ManagerAndServiceSpellingsReachTheSameKeys) {
  // Key names compare without regard to case: the manager's "arvix" + ".drv"
  // must fold to exactly the service's paths.
  EXPECT_EQ(platform::FoldCase(ManagerInstancesPath(kManagerProductKey)), platform::FoldCase(kInstancesPath.Wide()));
  EXPECT_EQ(platform::FoldCase(ManagerParametersPath(kManagerProductKey)), platform::FoldCase(kParametersPath.Wide()));
  // Folding is only for the comparison: the manager's path keeps the lowercase "arvix" as spelled.
  EXPECT_EQ(ManagerInstancesPath(kManagerProductKey), L"SOFTWARE\\NORVEX\\arvix.drv\\instances");
  EXPECT_EQ(ManagerInstancePath(kManagerProductKey, L"ROOT#MEDIA#0000"),
            L"SOFTWARE\\NORVEX\\arvix.drv\\instances\\ROOT#MEDIA#0000");
  // The service's full paths are built from the same parts.
  EXPECT_EQ(std::wstring(kCompanyKeyPath.Wide()) + L"\\" + std::wstring(kServiceProductKey.Wide()) + L"\\" +
                std::wstring(kInstancesKey.Wide()),
            kInstancesPath.Wide());
  EXPECT_EQ(kInstancesPath.Utf8(), "SOFTWARE\\NORVEX\\Arvix.drv\\instances");
}

TEST(RegistryLayout, DeviceKeyReplacesEveryBackslash) {
  EXPECT_EQ(DeviceKeyFromInstanceId(L"ROOT\\MEDIA\\0001"), L"ROOT#MEDIA#0001");
  // Leading, doubled and trailing backslashes are each replaced in place, so the length never
  // changes.
  EXPECT_EQ(DeviceKeyFromInstanceId(L"\\\\x\\"), L"##x#");
  EXPECT_EQ(DeviceKeyFromInstanceId(L"plain"), L"plain");
}

TEST(RegistryLayout, ServiceReadsDeviceValuesInItsOrderWithTheirRules) {
  std::vector<std::wstring_view> read;
  // Dropping kNotRead entries while keeping table order yields the service's read order; Groups
  // falls out between AdminPassword and HttpPort.
  for (const ValueSpec& entry : kDeviceValues) {
    if (entry.service_read != ServiceRead::kNotRead) read.push_back(entry.name);
  }
  EXPECT_EQ(read, (std::vector<std::wstring_view>{L"Name", L"AdminPassword", L"HttpPort", L"HttpsPort"}));
  EXPECT_EQ(FindValue(kDeviceValues, L"AdminPassword")->service_read, ServiceRead::kOptional);
  EXPECT_EQ(FindValue(kDeviceValues, L"AdminPassword")->kind, ValueKind::kEncryptedText);
  EXPECT_EQ(FindValue(kGlobalValues, L"StartupCheckUpdate")->default_number, 1u);
  // FindValue compares exactly, so a lowercase spelling finds nothing even though a registry
  // lookup would match it.
  EXPECT_EQ(FindValue(kGlobalValues, L"adminpassword"), nullptr) << "value names are looked up as spelled";
  // Each name the service reads among the globals must have a rule in kGlobalValues.
  for (std::wstring_view name : kServiceGlobalValues) EXPECT_NE(FindValue(kGlobalValues, name), nullptr) << platform::ToUtf8(name);
}

}  // namespace
}  // namespace arvix::layout
