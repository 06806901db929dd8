// Audio endpoints on both systems, over what each system's fixture gives
// (EndpointsTest): on Linux a device node whose endpoints the test makes,
// on Windows the machine's own through the MMDevice API. Without an audio
// endpoint (a Wine prefix without a sound driver) the property tests skip,
// saying so.
#include "platform/endpoints.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/error_codes.h"
#include "platform/text.h"
#ifdef _WIN32
#include "../win32/endpoints_test_fixture.h"
#else
#include "endpoints_test_fixture.h"
#endif

namespace platform::endpoints {
namespace {

using testing::EndpointsTest;

std::vector<Endpoint> AllEndpoints() {
  std::vector<Endpoint> all;
  EXPECT_EQ(EnumerateActiveEndpoints(Flow::kAll, &all), 0u);
  return all;
}

TEST_F(EndpointsTest, EnumerationListsRenderBeforeCaptureAndFiltersByFlow) {
  const std::vector<Endpoint> all = AllEndpoints();
  bool capture_seen = false;
  for (const auto& e : all) {
    EXPECT_FALSE(e.id.empty());
    if (e.flow == Flow::kCapture) capture_seen = true;
    EXPECT_FALSE(capture_seen && e.flow == Flow::kRender) << ToUtf8(e.id);
  }
  for (const Flow flow : {Flow::kRender, Flow::kCapture}) {
    std::vector<Endpoint> some{Endpoint{L"left over", Flow::kRender}};
    ASSERT_EQ(EnumerateActiveEndpoints(flow, &some), 0u);
    size_t expected = 0;
    for (const auto& e : all) expected += e.flow == flow ? 1 : 0;
    EXPECT_EQ(some.size(), expected);
    for (const auto& e : some) EXPECT_EQ(e.flow, flow) << ToUtf8(e.id);
  }
  std::printf("audio endpoints here: %zu\n", all.size());
}

TEST_F(EndpointsTest, UnknownEndpointsHaveNoStore) {
  const std::wstring unknown[] = {
      L"{0.0.0.00000000}.{00000000-0000-0000-0000-000000000000}",
      L"{0.0.1.00000000}.{d2c3b4a5-1111-2222-3333-444455556666}",
      L"no endpoint",
      L"",
  };
  for (const auto& id : unknown) {
    for (const bool writable : {false, true}) {
      PropertyStore store;
      EXPECT_EQ(PropertyStore::Open(id, writable, &store), kErrorNotFound) << ToUtf8(id);
      std::wstring name = L"stale";
      EXPECT_EQ(store.GetString(kFriendlyName, &name), kErrorInvalidHandle);
      EXPECT_TRUE(name.empty());
    }
  }
}

TEST_F(EndpointsTest, FriendlyNameReadsBackAndWritesOnlyThroughAWritableStore) {
  const std::vector<Endpoint> all = AllEndpoints();
  if (all.empty()) GTEST_SKIP() << "the system offers no active audio endpoint (Wine without a sound driver)";
  const std::wstring id = all.front().id;
  PropertyStore reader;
  ASSERT_EQ(PropertyStore::Open(id, false, &reader), 0u);
  std::wstring original;
  ASSERT_EQ(reader.GetString(kFriendlyName, &original), 0u);
  EXPECT_FALSE(original.empty());
  EXPECT_EQ(reader.SetString(kFriendlyName, L"Refused"), kErrorAccessDenied);

  PropertyStore writer;
  ASSERT_EQ(PropertyStore::Open(id, true, &writer), 0u);
  const std::wstring renamed = L"Studio \u00c4 \u266b";
  ASSERT_EQ(writer.SetString(kFriendlyName, renamed), 0u);
  // Seen through a store opened afterwards, and through the older one.
  PropertyStore later;
  ASSERT_EQ(PropertyStore::Open(id, false, &later), 0u);
  std::wstring name;
  EXPECT_EQ(later.GetString(kFriendlyName, &name), 0u);
  EXPECT_EQ(name, renamed);
  EXPECT_EQ(reader.GetString(kFriendlyName, &name), 0u);
  EXPECT_EQ(name, renamed);
  // Names of any length are kept as given; so is, where wide strings are
  // UTF-16 (Windows), UTF-16 that is no valid Unicode (an unpaired
  // surrogate). On Linux a wide string holds code points, where a lone
  // surrogate is no character.
  std::vector<std::wstring> kept = {std::wstring(70000, L'n'), std::wstring(1u << 20, L'm')};
  if constexpr (sizeof(wchar_t) == 2) kept.push_back(std::wstring(L"lone ") + wchar_t{0xD834} + L" surrogate");
  for (const auto& value : kept) {
    ASSERT_EQ(writer.SetString(kFriendlyName, value), 0u) << value.size();
    EXPECT_EQ(later.GetString(kFriendlyName, &name), 0u);
    EXPECT_TRUE(name == value) << "a name of " << value.size() << " units came back as one of " << name.size();
  }
  EXPECT_EQ(writer.SetString(kFriendlyName, original), 0u);
}

TEST_F(EndpointsTest, NotificationsRegisterAndUnregister) {
  std::unique_ptr<NotificationRegistration> registration;
  EXPECT_EQ(NotificationRegistration::Register(nullptr, &registration), kErrorInvalidParameter);
  EXPECT_FALSE(registration);
  NotificationClient client;
  ASSERT_EQ(NotificationRegistration::Register(&client, &registration), 0u);
  ASSERT_TRUE(registration);
  registration.reset();  // unregisters and returns
}

}  // namespace
}  // namespace platform::endpoints
