// The manager's device proxy in front of the real device web server (the
// processing library stand-in, loaded into this process): the device's page,
// its live link as a WebSocket through the proxy, a device server that stops
// under an open link, and one that is not running.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "common/logging/captured_log.h"
#include "processing/dyn_loader.h"
#include "vdm/web_server.h"
#include "web_test_client.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using norvex::helper::CDynLoader;

// The subscription of a device card, as the page sends it.
const std::string kSubscription =
    R"({"change":{"processorname":null,"settings":{"general":{"operate":null}},"presetinfo":{"name":null},)"
    R"("vu":{"in":{"standby":null,"vu":{"pk":null,"hold":null,"vu":null}},"out":{"vu":{"pk":null,"hold":null,"vu":null}}},)"
    R"("tidewell":{"vu":{"settings":{"general":{"led":null}}}},)"
    R"("quillmark":{"vu":{"settings":{"wm":{"error":null,"cur_channel":null,"status":null}}},"status":{"error":null}}}})";

const std::string kKey = "ROOT#MEDIA#0007";
const std::string kEscapedKey = "ROOT%23MEDIA%230007";

json Parse(const std::optional<std::string>& text) {
  return text ? json::parse(*text, nullptr, false) : json(json::value_t::discarded);
}

class DeviceProxyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    loader_ = new CDynLoader();
    ASSERT_TRUE(loader_->LoadProcessingLibrary(L"norvex.arvix.so"));
  }
  static void TearDownTestSuite() {
    delete loader_;
    loader_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(loader_, nullptr);
    folder_ = fs::temp_directory_path() / ("device_proxy_test_" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    NvxParameters parameters = loader_->NewParameters()();
    instance_ = loader_->InitProcess3()(folder_.c_str(), parameters, 256);
    loader_->FreeParameters()(parameters);
    ASSERT_NE(instance_, nullptr);
    for (int attempt = 0; attempt < 5 && device_server_ == NVX_NO_SERVER; ++attempt) {
      device_port_ = webtest::FreePort();
      device_server_ = loader_->Webserver()(device_port_, 0, instance_);
    }
    ASSERT_NE(device_server_, NVX_NO_SERVER);

    auto [listener, error] = server::Listener::Listen("127.0.0.1:0");
    ASSERT_FALSE(error) << error.Text();
    listener_ = std::move(listener);
    port_ = listener_->Port();
    vdm::AppDescription description;
    description.Title = "NORVEX Arvix (Driver Mode)";
    server::ServerOptions options;
    options.threads = 2;
    server_ = vdm::runServer(
        *listener_,
        [this](const std::string& key) -> std::pair<uint32_t, errors::Error> {
          if (key != kKey) return {0, errors::New("device not found")};
          return {static_cast<uint32_t>(device_port_), {}};
        },
        description, vdm::DataSources{}, options);
  }
  void TearDown() override {
    if (server_) server_->Close();
    if (device_server_ != NVX_NO_SERVER) loader_->Webserver_Stop()(device_server_, 1000);
    if (instance_ != nullptr) loader_->ExitProcess()(instance_);
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  void StopDeviceServer() {
    ASSERT_EQ(loader_->Webserver_Stop()(device_server_, 1000), 0);
    device_server_ = NVX_NO_SERVER;
  }

  static inline CDynLoader* loader_ = nullptr;
  fs::path folder_;
  NvxInstance instance_ = nullptr;
  NvxServer device_server_ = NVX_NO_SERVER;
  int device_port_ = 0;
  std::unique_ptr<server::Listener> listener_;
  vdm::ServerHandler server_;
  int port_ = 0;
};

TEST_F(DeviceProxyTest, TheDevicePageArrivesThroughTheProxyAsItIsServed) {
  const auto direct = webtest::Http(device_port_, "GET", "/");
  const auto proxied = webtest::Http(port_, "GET", "/dev/" + kEscapedKey + "/");
  ASSERT_TRUE(direct);
  ASSERT_TRUE(proxied);
  EXPECT_EQ(proxied->status, 200);
  EXPECT_EQ(proxied->body, direct->body);
  EXPECT_EQ(proxied->fields.at("content-type"), direct->fields.at("content-type"));
  const auto session = webtest::Http(port_, "GET", "/dev/" + kEscapedKey + "/session?x=1");
  ASSERT_TRUE(session);
  EXPECT_EQ(session->status, 200);
  EXPECT_TRUE(Parse(session->body).contains("logged_in")) << session->body;
  const auto missing = webtest::Http(port_, "GET", "/dev/" + kEscapedKey + "/../../index.html");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);  // the device's own answer: the path stayed with the device
  EXPECT_NE(missing->body, "404 page not found");
}

TEST_F(DeviceProxyTest, TheLiveLinkConversationRunsThroughTheProxy) {
  auto link = webtest::OpenLink(port_, {}, false, "/dev/" + kEscapedKey + "/wscloud");
  ASSERT_NE(link, nullptr);
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(link->Send(kSubscription));
    const json answer = Parse(link->Receive());
    ASSERT_TRUE(answer.contains("change")) << answer.dump();
    const json& vu = answer["change"]["vu"];
    for (const char* side : {"in", "out"}) {
      ASSERT_TRUE(vu[side]["vu"]["pk"].is_array()) << answer.dump();
      EXPECT_EQ(vu[side]["vu"]["pk"].size(), 2u);
    }
  }
  // A large message crosses the proxy whole, too (the server answers it with an error).
  ASSERT_TRUE(link->Send(R"({"get":")" + std::string(200000, 'x') + R"("})"));
  EXPECT_TRUE(Parse(link->Receive()).contains("ERROR"));
}

// A page of another web site can make the browser open the live link
// through the manager's address (the Host is then the manager's own): the
// device's server refuses it by its Origin, which the proxy passes on with
// the manager's host as the forwarded host.
TEST_F(DeviceProxyTest, ALiveLinkFromAPageOfAnotherOriginIsRefusedThroughTheProxy) {
  const std::string manager = "127.0.0.1:" + std::to_string(port_);
  const auto upgrade = [&](const std::string& origin, const std::string& connection) {
    return "GET /dev/" + kEscapedKey + "/wscloud HTTP/1.1\r\nHost: " + manager + "\r\n" + origin +
           "Upgrade: websocket\r\nConnection: " + connection + "\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
           "Sec-WebSocket-Version: 13\r\n\r\n";
  };
  const std::string foreign[] = {
      "Origin: http://evil.example\r\n",
      "Origin: null\r\n",
      "Origin: http://127.0.0.1:1\r\n",
      // The client's own forwarding fields are dropped, so they cannot vouch for it.
      "Origin: http://evil.example\r\nX-Forwarded-Host: evil.example\r\nForwarded: host=evil.example\r\n",
  };
  for (const std::string& origin : foreign) {
    const std::string answer = webtest::RawExchange(port_, upgrade(origin, "Upgrade, close"), 5s);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 403 ")) << origin << answer.substr(0, 60);
  }
  // The manager's own page is let through (the link stays open until the deadline).
  const std::string own = webtest::RawExchange(port_, upgrade("Origin: http://" + manager + "\r\n", "Upgrade"), 1s);
  EXPECT_TRUE(own.starts_with("HTTP/1.1 101 ")) << own.substr(0, 60);
}

TEST_F(DeviceProxyTest, AStoppedDeviceServerEndsTheLinkAndThenAnswers502) {
  auto link = webtest::OpenLink(port_, {}, false, "/dev/" + kEscapedKey + "/wscloud");
  ASSERT_NE(link, nullptr);
  ASSERT_TRUE(link->Send(kSubscription));
  ASSERT_TRUE(Parse(link->Receive()).contains("change"));
  StopDeviceServer();
  EXPECT_FALSE(link->Receive(5s));  // the link ended instead of hanging

  arvix::logging::CapturedLog log;
  const auto reply = webtest::Http(port_, "GET", "/dev/" + kEscapedKey + "/");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 502);
  EXPECT_TRUE(log.Contains(L"Device proxy ROOT#MEDIA#0007 (127.0.0.1:" + std::to_wstring(device_port_) + L"): "));
  EXPECT_EQ(webtest::OpenLink(port_, {}, false, "/dev/" + kEscapedKey + "/wscloud"), nullptr);
}

TEST_F(DeviceProxyTest, ClosingTheManagersServerCutsAProxiedLink) {
  auto link = webtest::OpenLink(port_, {}, false, "/dev/" + kEscapedKey + "/wscloud");
  ASSERT_NE(link, nullptr);
  ASSERT_TRUE(link->Send(kSubscription));
  ASSERT_TRUE(Parse(link->Receive()).contains("change"));
  server_->Close();
  EXPECT_FALSE(link->Receive(5s));
  // The device's server itself goes on.
  EXPECT_TRUE(webtest::OpenLink(device_port_) != nullptr);
}

}  // namespace
