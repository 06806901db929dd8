// The manager's WebView object over the browser bridge: its page functions
// answer a page on the socket, its start-up script is in the served page,
// and what it evaluates reaches the page.
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "bridge/bridge_window.h"
#include "common/testing/temp_system_root.h"
#include "vdm/web_server.h"
#include "web_test_client.h"
#include "webview/web_view.h"
#include "webview/web_view_test_support.h"

namespace bridge {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Connects the real WebView to a bridge window served by a loopback server, and runs the view's
// loop on a thread of its own, which becomes the window thread.
class BridgeWebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [p, perr] = parameters::NewParametersManager("arvix", {});
    ASSERT_FALSE(perr) << perr.Text();
    auto [u, uerr] = parameters::NewUserParametersManager("arvix", {});
    ASSERT_FALSE(uerr) << uerr.Text();
    params_ = std::move(p);
    user_params_ = std::move(u);
    devices::Device device;
    device.UUID = "ROOT#ONE";
    // Two devices, so go_getDevicesCount answers 2; the copy's UUID is changed afterwards so the
    // two differ.
    store_.list = {device, device};
    store_.list[1].UUID = "ROOT#TWO";

    // Port 0 lets the system choose. The bridge is made with that port before runServer because
    // its routes go in through runServer's route extension.
    auto [listener, error] = server::Listener::Listen("127.0.0.1:0");
    ASSERT_FALSE(error) << error.Text();
    listener_ = std::move(listener);
    auto [window, window_error] = NewBridgeWindow(listener_->Port());
    ASSERT_FALSE(window_error) << window_error.Text();
    bridge_ = window.get();
    server::ServerOptions options;
    options.threads = 2;
    server_ = vdm::runServer(
        *listener_, [](const std::string&) { return std::pair<uint32_t, errors::Error>{0, errors::New("none")}; },
        vdm::AppDescription{}, vdm::DataSources{}, options, [this](server::Router& router) { bridge_->Install(router); });
    app_.LogName = "Arvix.drv";
    // The view owns the window from here on; bridge_ stays a plain pointer for Install and
    // Address.
    view_ = webview::NewWebView(std::move(window), store_, *params_, *user_params_, app_, webview::DesktopActions{});
    loop_ = std::thread([this] { view_->Run(); });
    // The token is everything after "#token=", which is 7 characters long.
    token_ = bridge_->Address().substr(bridge_->Address().find("#token=") + 7);
  }

  void TearDown() override {
    if (loop_.joinable()) {
      // The loop ends and its thread is joined before the view, and then the server, are released.
      view_->Terminate();
      loop_.join();
    }
    view_.reset();
    if (server_) server_->Close();
    if (params_) params_->Close();
    if (user_params_) user_params_->Close();
  }

  std::unique_ptr<webtest::Link> OpenPage() {
    // The token travels as a second WebSocket subprotocol, "token.<token>", next to the bridge's
    // own, with this server's Origin.
    return webtest::OpenLinkWith(port(), "/bridge/socket",
                                 {{"Origin", "http://127.0.0.1:" + std::to_string(port())},
                                  {"Sec-WebSocket-Protocol", "arvix-bridge, token." + token_}});
  }
  int port() const { return listener_->Port(); }

  // Calls `name` from the page and returns the reply (status, result).
  static json Call(webtest::Link& link, const std::string& name, const std::string& args) {
    // One counter for the whole process gives each call a new id; the reply must carry the same
    // id. Null JSON comes back when the send fails or no reply arrives within 10 seconds.
    static int next = 0;
    const std::string id = std::to_string(++next);
    if (!link.Send(json{{"call", name}, {"id", id}, {"args", json::parse(args)}}.dump())) return json();
    auto text = link.Receive(10s);
    if (!text) return json();
    json reply = json::parse(*text, nullptr, false);
    EXPECT_EQ(reply["id"], id);
    return reply;
  }

  arvix::testing::TempSystemRoot root_;
  std::unique_ptr<parameters::ParametersManager> params_;
  std::unique_ptr<parameters::UserParametersManager> user_params_;
  webviewtest::FakeDevices store_;
  vdm::AppDescription app_;
  std::unique_ptr<server::Listener> listener_;
  vdm::ServerHandler server_;
  BridgeWindow* bridge_ = nullptr;
  std::unique_ptr<webview::WebView> view_;
  std::thread loop_;
  std::string token_;
};

TEST_F(BridgeWebViewTest, ThePagesFunctionsAnswerThroughTheBridge) {
  auto page = OpenPage();
  ASSERT_NE(page, nullptr);
  json reply = Call(*page, "go_getDevicesCount", "[]");
  EXPECT_EQ(reply["status"], 0);
  EXPECT_EQ(reply["result"], 2);
  reply = Call(*page, "go_getDevice", R"(["ROOT#NONE"])");
  EXPECT_EQ(reply["status"], -1);
  EXPECT_EQ(reply["result"], "device not found: ROOT#NONE");
  // One argument where the function takes none is rejected.
  reply = Call(*page, "go_getDevicesCount", "[1]");
  EXPECT_EQ(reply["status"], -1);
  EXPECT_EQ(reply["result"], "function arguments mismatch");
  // go_console_log takes arguments of any number and type.
  reply = Call(*page, "go_console_log", R"(["any", 1, {"number": 2}])");
  EXPECT_EQ(reply["status"], 0);
}

TEST_F(BridgeWebViewTest, TheStartupScriptIsInTheServedPageAndChangeScriptsReachIt) {
  auto served = webtest::Http(port(), "GET", "/");
  ASSERT_TRUE(served);
  EXPECT_NE(served->body.find("GO_EMBEDED_APP"), std::string::npos);
  // The bound names reach the served root page as a JSON string list.
  EXPECT_NE(served->body.find("\"go_getDevicesCount\""), std::string::npos);
  auto page = OpenPage();
  ASSERT_NE(page, nullptr);
  // The answer proves the page is already in the hub's page list, so the broadcast Eval below
  // cannot miss it.
  ASSERT_EQ(Call(*page, "go_getDevicesCount", "[]")["status"], 0);  // the page is taken in
  // Eval is dispatched to the window thread, as the manager does.
  view_->Dispatch([this] { view_->Eval("document.ReloadDevices()"); });
  auto text = page->Receive(10s);
  ASSERT_TRUE(text);
  EXPECT_EQ(json::parse(*text), json::parse(R"j({"eval":"document.ReloadDevices()"})j"));
}

}  // namespace
}  // namespace bridge
