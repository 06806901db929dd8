#pragma once
// The endpoints the tests shared with Windows work on, on Linux: a fresh
// registry per test holding one registered device node of the media class
// with its two endpoints (render, then capture), as a started device has.
// platform/src/win32/endpoints_test_fixture.h is the Windows form.
#include <gtest/gtest.h>

#include <vector>

#include "platform/device_setup.h"
#include "platform/pnp_store.h"
#include "registry_test_support.h"

namespace platform::endpoints::testing {

class EndpointsTest : public registry::testing::RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    if (HasFatalFailure()) return;
    constexpr Guid kMediaClass{0x4d36e96c, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
    setup::DeviceInfoSet set;
    ASSERT_EQ(setup::DeviceInfoSet::Create(kMediaClass, &set), 0u);
    size_t index = 0;
    ASSERT_EQ(set.CreateDeviceInfo(L"MEDIA", kMediaClass, &index), 0u);
    ASSERT_EQ(set.RegisterDevice(index), 0u);
    std::wstring id;
    ASSERT_EQ(set.GetInstanceId(index, &id), 0u);
    pnp::DeviceNode node;
    ASSERT_EQ(pnp::ReadDeviceNode(id, &node), 0u);
    node.description = L"Desk";
    std::vector<pnp::DeviceEndpoint> created;
    ASSERT_EQ(pnp::CreateDeviceEndpoints(node, &created), 0u);
    ASSERT_EQ(created.size(), 2u);
  }
};

}  // namespace platform::endpoints::testing
