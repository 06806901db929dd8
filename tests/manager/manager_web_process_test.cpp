// The manager's web server with the device store, in front of arvix-service
// running a device with the driver stand-in in a temporary system root: the
// page, a static file, the device's page and its live link, all through the
// manager's own address.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "processing/service_run.h"
#include "vdm/devices/device_manager.h"
#include "vdm/web_server.h"
#include "web_test_client.h"

namespace arvix::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A "change" request that names the processor name and the input and output meter fields with null
// values; the answer comes back with them filled in.
const std::string kSubscription =
    R"({"change":{"processorname":null,"vu":{"in":{"standby":null,"vu":{"pk":null,"hold":null,"vu":null}},)"
    R"("out":{"vu":{"pk":null,"hold":null,"vu":null}}}}})";

class ManagerWebProcessTest : public ServiceRunTest {
 protected:
  ManagerWebProcessTest() { free_run_ = false; }
  static bool Serves(int port) {
    const auto reply = webtest::Http(port, "GET", "/");
    return reply && reply->status == 200;
  }
};

TEST_F(ManagerWebProcessTest, ThePageAndADevicesPageAndLiveLinkComeThroughTheManagersAddress) {
  auto store = devices::NewDriverDeviceManager("arvix", nullptr);
  const int device_port = webtest::FreePort();
  devices::Device desk;
  desk.Name = "Desk";
  desk.HttpPort = static_cast<uint32_t>(device_port);
  store->LockRegistry();
  auto [added, error] = store->AddDevice(desk);
  store->UnlockRegistry();
  ASSERT_FALSE(error) << error.Text();
  const std::string key = added.UUID;
  // The service is started only once the store shows the device with its port, so the device is
  // served at that port.
  ASSERT_TRUE(Eventually([&] { return store->GetDevice(key).first.HttpPort == static_cast<uint32_t>(device_port); }));
  StartService();
  ASSERT_TRUE(Eventually([&] { return Serves(device_port); }, 10s)) << service_->Error();

  // Port 0 lets the system pick a free port, read back below through the listener.
  auto [listener, listen_error] = server::Listener::Listen("127.0.0.1:0");
  ASSERT_FALSE(listen_error) << listen_error.Text();
  vdm::AppDescription description;
  description.Title = "NORVEX Arvix (Driver Mode)";
  // The title and the display settings given here are what the page checks below look for.
  vdm::ServerHandler server = vdm::runServer(*listener, *store, description, vdm::DisplaySettings{"round_white", 50});
  const int port = listener->Port();

  const auto page = webtest::Http(port, "GET", "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<title>NORVEX Arvix (Driver Mode)</title>"), std::string::npos);
  EXPECT_NE(page->body.find(R"(const theme = "round_white";)"), std::string::npos);
  // The catalogue found the processing library stand-in beside the programs.
  EXPECT_NE(page->body.find("<li>ARVIX <span>"), std::string::npos) << page->body;
  const auto script = webtest::Http(port, "GET", "/js/base.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);

  std::string escaped_key;
  // '#' would start a URL fragment, so each one becomes %23: "ROOT#MEDIA#0000" becomes
  // "ROOT%23MEDIA%230000".
  for (const char c : key) escaped_key += c == '#' ? std::string("%23") : std::string(1, c);
  const auto direct = webtest::Http(device_port, "GET", "/");
  const auto proxied = webtest::Http(port, "GET", "/dev/" + escaped_key + "/");
  ASSERT_TRUE(direct);
  ASSERT_TRUE(proxied);
  EXPECT_EQ(proxied->status, 200);
  // The device's page through the manager's /dev/<key>/ path must be byte for byte what the device
  // serves at its own port.
  EXPECT_EQ(proxied->body, direct->body);

  // The device's live link, opened through the manager's address, not the device's port.
  auto link = webtest::OpenLink(port, {}, false, "/dev/" + escaped_key + "/wscloud");
  ASSERT_NE(link, nullptr);
  ASSERT_TRUE(link->Send(kSubscription));
  const auto answer = link->Receive();
  ASSERT_TRUE(answer);
  const json values = json::parse(*answer, nullptr, false);
  ASSERT_TRUE(values.contains("change")) << *answer;
  // The processor name in the answer is the device's name from the store.
  EXPECT_EQ(values["change"]["processorname"], "Desk");
  EXPECT_TRUE(values["change"]["vu"]["in"]["vu"]["pk"].is_array());

  // Closing the server must end the proxied link: no message arrives within 5 s.
  server->Close();
  EXPECT_FALSE(link->Receive(5s));
  InterruptService();
}

}  // namespace
}  // namespace arvix::test
