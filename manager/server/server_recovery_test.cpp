// The server outlives a failure inside one connection's work.
#include <gtest/gtest.h>

#include <stdexcept>

#include "server/http_server.h"
#include "web_test_client.h"

namespace server {
namespace {

using namespace std::chrono_literals;

TEST(ServerRecoveryTest, AFailingProxyHookEndsItsConnectionOnlyAndTheServerServesOn) {
  auto [listener, error] = Listener::Listen("127.0.0.1:0");
  ASSERT_FALSE(error) << error.Text();
  auto router = std::make_shared<Router>();
  router->GET("/ok", [](Context& c) { c.String(200, "fine"); });
  // The rewrite runs in the proxy's own work on the connection's loop,
  // outside the handler's recovery.
  router->GET("/boom", [](Context& c) {
    ProxyOrder order;
    order.rewrite = [](const Request&, OutgoingRequest&) { throw std::runtime_error("rewrite failed"); };
    c.Proxy(std::move(order));
  });
  ServerOptions options;
  options.threads = 1;  // the one loop must survive
  Server server(*listener, router, options, nullptr);

  const std::string host = "Host: 127.0.0.1:" + std::to_string(listener->Port()) + "\r\n";
  testing::internal::CaptureStderr();
  const std::string failed =
      webtest::RawExchange(listener->Port(), "GET /boom HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 5s);
  EXPECT_EQ(failed, "");  // the connection just ends
  const std::string after =
      webtest::RawExchange(listener->Port(), "GET /ok HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 5s);
  server.Close();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(after.starts_with("HTTP/1.1 200 OK")) << after;
  EXPECT_TRUE(after.ends_with("fine")) << after;
  EXPECT_NE(log.find("HTTP connection failed: rewrite failed"), std::string::npos) << log;
}

}  // namespace
}  // namespace server
