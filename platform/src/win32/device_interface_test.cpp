// Device interfaces through the system: the list of a class's present
// interfaces and a registration for their arrivals and removals. A Wine
// prefix has no device of the driver's class, so the list is empty there
// and no notification comes; what must work is asking and registering.
#include "platform/device_interface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/text.h"

namespace platform {
namespace {

TEST(DeviceInterfaceWindowsTest, ListsAndRegistersForTheDriversClass) {
  std::vector<std::wstring> links{L"left over"};
  ASSERT_EQ(ListPresentInterfaces(kControlInterfaceClass, &links), 0u);
  for (const auto& link : links) {
    EXPECT_TRUE(FoldCase(link).starts_with(L"\\\\?\\")) << ToUtf8(link);
    EXPECT_NE(FoldCase(link).find(L"{ac4d81cc-5790-417e-9279-43f839fae574}"), std::wstring::npos) << ToUtf8(link);
  }
  std::printf("present interfaces of the driver's class: %zu\n", links.size());

  std::atomic<int> calls{0};
  for (int round = 0; round < 3; ++round) {
    std::unique_ptr<InterfaceNotification> registration;
    ASSERT_EQ(InterfaceNotification::Register(
                  kControlInterfaceClass, [&](InterfaceAction, const std::wstring&) { ++calls; }, &registration),
              0u);
    ASSERT_TRUE(registration);
  }
  // Nothing arrived or left meanwhile where no device of the class exists.
  if (links.empty()) { EXPECT_EQ(calls.load(), 0); }
}

}  // namespace
}  // namespace platform
