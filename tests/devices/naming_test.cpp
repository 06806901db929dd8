// Naming a device: the processing library's processor name, the endpoint
// friendly names and the KS filter names in the registry.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/text.h"
#include "devices/device_key.h"
#include "devices/endpoint_naming.h"
#include "devices/host_fixture.h"
#include "platform/device_interface.h"
#include "platform/endpoints.h"
#include "platform/registry.h"
#include "processing/dyn_loader.h"
#include "processing/library_instance.h"

namespace norvex {
namespace {

namespace reg = platform::registry;
namespace ep = platform::endpoints;

// Names that break JSON written carelessly: quotes, backslashes, every
// control character, text beyond ASCII.
std::vector<std::wstring> TrickyNames() {
  // The names cover quotes, backslashes, a tab, a newline, the empty name and text beyond ASCII.
  // "end\\" ends in a backslash, so writing it into a JSON string without escaping would swallow
  // the closing quote.
  std::vector<std::wstring> names{L"Studio \"A\"", L"C:\\Audio\\", L"tab\there", L"line\nfeed", L"",
                                  L"Caf\u00e9 \u266b \U0001F3B5", L"\\\"", L"end\\"};
  std::wstring controls;
  // Codes 1 through 0x1F give 31 characters in one name. JSON allows none of them raw inside a
  // string, so each one must come out escaped.
  for (wchar_t c = 1; c < 0x20; ++c) controls += c;
  names.push_back(controls);
  return names;
}

TEST(ProcessorNameRequestTest, IsValidJsonCarryingTheNameUnchanged) {
  for (const auto& name : TrickyNames()) {
    // Passing false for allow_exceptions makes a malformed request come back as a discarded value
    // instead of throwing. The failure then reports the offending name.
    const auto json = nlohmann::json::parse(MakeProcessorNameRequest(name), nullptr, false);
    ASSERT_FALSE(json.is_discarded()) << ToUtf8(name);
    // The comparison uses the UTF-8 form because nlohmann stores strings as UTF-8. For the empty
    // name, the key must still be present and hold "".
    EXPECT_EQ(json.at("set").at("processorname").get<std::string>(), ToUtf8(name));
  }
}

// Reads FriendlyName from the "Device Parameters" subkey. If the key or the value cannot be read,
// it returns "(none)", so a missing entry fails every expectation, even the one for the empty
// name.
std::wstring ReadFriendlyName(const std::wstring& key_path) {
  reg::Key key;
  std::wstring name;
  if (reg::Key::Open(reg::Hive::kLocalMachine, key_path + L"\\Device Parameters", reg::kKeyRead, key) != 0 ||
      key.GetString(L"FriendlyName", &name) != 0)
    return L"(none)";
  return name;
}

// Reads the endpoint's friendly name from its property store, with the same "(none)" marker when
// the store or the property cannot be read.
std::wstring EndpointName(const std::wstring& id) {
  ep::PropertyStore store;
  std::wstring name;
  if (ep::PropertyStore::Open(id, false, &store) != 0 || store.GetString(ep::kFriendlyName, &name) != 0)
    return L"(none)";
  return name;
}

// Adds a processing library, loaded into this process, and one library instance on top of the host
// and device that the fixture provides.
class NamingTest : public arvix::test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    // The library must be loaded before the instance is built, because CInstance is handed the
    // loader.
    ASSERT_TRUE(library_.LoadProcessingLibrary(L"norvex.arvix.so"));
    instance_ = std::make_unique<library::CInstance>(&library_);
    // Create gets the folder above the binaries. A false return is still accepted when HasInstance
    // reports that an instance already exists.
    ASSERT_TRUE(instance_->Create((arvix::test::BinDir() / "..").string()) || instance_->HasInstance());
  }
  void TearDown() override {
    // The instance goes first, in reverse order of SetUp, so it is released while the host is
    // still running.
    instance_.reset();
    HostFixture::TearDown();
  }
  std::string LibraryProcessorName() {
    // Asks the library through its JSON interface. parse throws on a malformed answer and at()
    // throws on a missing key, and either one fails the test.
    const auto answer = nlohmann::json::parse(instance_->SendJsonRequest(R"({"get":{"processorname":null}})"));
    return answer.at("get").at("processorname").get<std::string>();
  }
  helper::CDynLoader library_;
  std::unique_ptr<library::CInstance> instance_;
};

TEST_F(NamingTest, EveryPlaceGetsTheNameExactly) {
  const auto endpoints = GetEndpointChildren(link_, platform::kControlInterfaceClass);
  // The fixture's single device has exactly two endpoints. The test relies on the order in which
  // GetEndpointChildren returns them.
  ASSERT_EQ(endpoints.size(), 2u);
  EXPECT_TRUE(endpoints[0].starts_with(L"{0.0.0.00000000}.{"));
  EXPECT_TRUE(endpoints[1].starts_with(L"{0.0.1.00000000}.{"));
  // The device key comes from the interface link. KsCategoryKey's first argument picks one of
  // three category keys, called audio, render and capture here.
  const std::wstring key = MakeDeviceKey(link_);
  for (const auto& name : TrickyNames()) {
    // Names are applied one after another to the same device. Each round therefore also proves
    // that the previous name was overwritten, including the change to the empty name.
    ApplyDeviceName(link_, *instance_, name);
    EXPECT_EQ(LibraryProcessorName(), ToUtf8(name));
    for (const auto& id : endpoints) EXPECT_EQ(EndpointName(id), name);
    const std::wstring audio = KsCategoryKey(0, key), render = KsCategoryKey(1, key), capture = KsCategoryKey(2, key);
    EXPECT_EQ(ReadFriendlyName(audio + L"\\#WaveCapture"), name);
    EXPECT_EQ(ReadFriendlyName(audio + L"\\#WaveRender"), name);
    // Topology filters get " mixer" appended. For the empty name the expected value is " mixer",
    // with its leading space.
    EXPECT_EQ(ReadFriendlyName(audio + L"\\#TopologyCapture"), name + L" mixer");
    EXPECT_EQ(ReadFriendlyName(audio + L"\\#TopologyRender"), name + L" mixer");
    // Crossed on purpose: render gets the capture filter's name and capture
    // the render filter's.
    EXPECT_EQ(ReadFriendlyName(render + L"\\#WaveCapture"), name);
    EXPECT_EQ(ReadFriendlyName(capture + L"\\#WaveRender"), name);
  }
  // The host made render's own WaveRender key with its default name; naming
  // leaves it alone.
  EXPECT_EQ(ReadFriendlyName(KsCategoryKey(1, key) + L"\\#WaveRender"), L"Virtual Audio Arvix");
}

// The ApplyDeviceName call must create a category key that no longer exists, rather than fail.
TEST_F(NamingTest, MissingCategoryKeysAreCreated) {
  const std::wstring key = MakeDeviceKey(link_);
  reg::Key classes;
  ASSERT_EQ(reg::Key::Open(reg::Hive::kLocalMachine, L"SYSTEM\\CurrentControlSet\\Control\\DeviceClasses",
                           reg::kKeyAllAccess, classes),
            0u);
  // Deletes a whole subtree under DeviceClasses, which removes the category key that naming writes
  // to.
  ASSERT_EQ(classes.DeleteTree(L"{65e8773e-8f56-11d0-a3b9-00a0c9223196}"), 0u);
  ApplyDeviceName(link_, *instance_, L"Desk");
  EXPECT_EQ(ReadFriendlyName(KsCategoryKey(2, key) + L"\\#WaveRender"), L"Desk");
}

TEST_F(NamingTest, EndpointIdsMatchWithLetterCase) {
  const auto endpoints = GetEndpointChildren(link_, platform::kControlInterfaceClass);
  ASSERT_EQ(endpoints.size(), 2u);
  std::wstring other_case = endpoints[0];
  // ASSERT_NE guards the premise: the id must contain at least one lowercase letter, or the
  // uppercased copy would be the same path.
  for (auto& c : other_case) c = static_cast<wchar_t>(std::towupper(c));
  ASSERT_NE(other_case, endpoints[0]);
  // Setting the property through the other spelling must fail and must leave the real endpoint
  // untouched.
  EXPECT_FALSE(SetEndpointProperty(other_case, ep::kFriendlyName, L"Wrong"));
  EXPECT_NE(EndpointName(endpoints[0]), L"Wrong");
  EXPECT_TRUE(SetEndpointProperty(endpoints[0], ep::kFriendlyName, L"Right"));
  EXPECT_EQ(EndpointName(endpoints[0]), L"Right");
}

TEST_F(NamingTest, AnUnknownDeviceHasNoChildren) {
  // A link for an instance that the host never added.
  const std::wstring other = L"\\\\?\\ROOT#MEDIA#0077#{ac4d81cc-5790-417e-9279-43f839fae574}";
  EXPECT_TRUE(GetEndpointChildren(other, platform::kControlInterfaceClass).empty());
  // The library and the KS keys are still named.
  ApplyDeviceName(other, *instance_, L"Ghost");
  EXPECT_EQ(LibraryProcessorName(), "Ghost");
  // The key string is written out directly here, not derived from the path.
  EXPECT_EQ(ReadFriendlyName(KsCategoryKey(0, L"ROOT#MEDIA#0077") + L"\\#WaveRender"), L"Ghost");
}

}  // namespace
}  // namespace norvex
