// Handlers that run aside: the loop serves on while they wait.
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "server/http_server.h"
#include "web_test_client.h"

namespace server {
namespace {

using namespace std::chrono_literals;

// A server on one loop with a route that waits until the test lets it go.
class ServerAsideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system choose a free port; Port() then reports the one chosen.
    auto [listener, error] = Listener::Listen("127.0.0.1:0");
    ASSERT_FALSE(error) << error.Text();
    listener_ = std::move(listener);
    port_ = listener_->Port();
    router_->GET("/quick", [](Context& c) { c.String(200, "quick"); });
    router_->GET(
        "/wait",
        [this](Context& c) {
          // Tells the test that the handler is now blocked on its own thread.
          entered_.set_value();
          // Blocks until Release, so the test controls when "/wait" answers.
          go_.wait();
          c.String(200, "waited");
        },
        Runs::kAside);
    router_->GET("/throw", [](Context&) -> void { throw std::runtime_error("aside handler broke"); }, Runs::kAside);
    ServerOptions options;
    options.threads = 1;  // everything on one loop
    server_ = std::make_unique<Server>(*listener_, router_, options, nullptr);
  }
  void TearDown() override {
    // Without this, a handler still blocked in go_.wait would never return, and the server's reset
    // below would wait for it forever.
    Release();
    // Waits for a handler still running aside: it uses this fixture.
    server_.reset();
  }
  std::string Get(const std::string& path, std::chrono::milliseconds deadline = 5s) {
    return webtest::RawExchange(
        port_, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\nConnection: close\r\n\r\n",
        deadline);
  }
  void Release() {
    // A promise's value can be set only once, and both the test and TearDown call Release; the
    // flag makes the second call do nothing.
    if (!released_) go_promise_.set_value();
    released_ = true;
  }

  std::unique_ptr<Listener> listener_;
  int port_ = 0;
  std::shared_ptr<Router> router_ = std::make_shared<Router>();
  std::unique_ptr<Server> server_;
  std::promise<void> entered_;
  std::promise<void> go_promise_;
  // go_promise_ is declared above, so it is built before its future is taken here.
  std::shared_future<void> go_ = go_promise_.get_future().share();
  bool released_ = false;
};

TEST_F(ServerAsideTest, AWaitingHandlerHoldsUpNoOtherConnectionAndAnswersWhenDone) {
  std::string waited;
  std::thread client([&] { waited = Get("/wait", 10s); });
  // The quick request is sent only once "/wait" is really blocked, so its answer shows the loop
  // was not held up.
  ASSERT_EQ(entered_.get_future().wait_for(10s), std::future_status::ready);
  // A deadline shorter than the wait: it fails if "/quick" has to queue behind "/wait".
  const std::string quick = Get("/quick", 3s);
  // Released only after "/quick" has answered, so "/wait" cannot answer first.
  Release();
  client.join();
  EXPECT_TRUE(quick.starts_with("HTTP/1.1 200 OK")) << quick;
  EXPECT_TRUE(quick.ends_with("quick")) << quick;
  EXPECT_TRUE(waited.starts_with("HTTP/1.1 200 OK")) << waited;
  EXPECT_TRUE(waited.ends_with("waited")) << waited;
}

// The exception becomes a 500 and a log line, and the single loop still answers "/quick"
// afterwards.
TEST_F(ServerAsideTest, AFailingAsideHandlerGets500AndTheServerServesOn) {
  testing::internal::CaptureStderr();
  const std::string failed = Get("/throw");
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(failed.starts_with("HTTP/1.1 500 Internal Server Error")) << failed;
  EXPECT_NE(log.find("HTTP handler failed: aside handler broke"), std::string::npos) << log;
  EXPECT_TRUE(Get("/quick").ends_with("quick"));
}

TEST_F(ServerAsideTest, CloseEndsAConnectionWhoseHandlerStillWaits) {
  std::string waited = "not ended";
  std::thread client([&] { waited = Get("/wait", 10s); });
  ASSERT_EQ(entered_.get_future().wait_for(10s), std::future_status::ready);
  server_->Close();  // the handler is still waiting: Close does not
  listener_->Close();
  client.join();     // the connection ended without an answer
  // The client ends with nothing read, because the connection closed without an answer.
  EXPECT_EQ(waited, "");
  // Lets the handler thread finish; TearDown's Release then does nothing.
  Release();  // the handler returns to a closed server
}

TEST(RouterAsideTest, OnlyALiteralPathCanRunAside) {
  Router router;
  // A pattern route with kAside throws, and nothing is stored for it.
  EXPECT_THROW(router.GET("/dev/:devid/*any", [](Context&) {}, Runs::kAside), std::invalid_argument);
  router.GET("/log", [](Context&) {}, Runs::kAside);
  router.GET("/page", [](Context&) {});
  router.Any("/dev/:devid/*any", [](Context&) {});
  // HEAD "/log" finds no HEAD route, "/logs" has no route at all, and "/dev/K/log" goes to the
  // pattern route, which runs on the loop.
  const std::pair<std::pair<const char*, const char*>, bool> cases[] = {
      {{"GET", "/log"}, true},   {{"HEAD", "/log"}, false},       {{"GET", "/page"}, false},
      {{"GET", "/logs"}, false}, {{"GET", "/dev/K/log"}, false},
  };
  for (const auto& [target, aside] : cases) {
    Request request;
    request.method = target.first;
    request.path = target.second;
    EXPECT_EQ(router.RunsAside(request), aside) << target.first << " " << target.second;
  }
}

}  // namespace
}  // namespace server
