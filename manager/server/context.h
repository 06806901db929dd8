#pragma once
// What a handler gets for one request (the request, the route's parameters)
// and what it leaves behind: either a response, or an order to forward the
// exchange to another server (the reverse proxy), which the server carries
// out after the handler has returned, streaming the bodies both ways.
//
// A context lives for one request, on the connection's thread (or, for a
// route that runs aside, on the thread that runs it); handlers must not keep
// it. Throwing out of a handler is what the recovery middleware
// turns into a 500.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "server/header.h"
#include "server/request.h"
#include "server/websocket.h"

namespace server {

struct Response {
  int status = 200;
  Header header;
  std::string body;
  // A body that lives as long as the server (the embedded files): served
  // without a copy when `body` is empty.
  std::string_view fixed_body;
};

// The request a reverse proxy sends upstream. It starts as the incoming
// request without its hop-by-hop fields and without the client's
// "Forwarded", "X-Forwarded-For", "X-Forwarded-Host" and
// "X-Forwarded-Proto"; the rewrite function then shapes it.
struct OutgoingRequest {
  std::string method;
  std::string path;       // decoded; escaped when the request line is written
  std::string raw_query;  // sent as is
  Header header;          // without Host
  std::string host;       // the Host field sent upstream
  std::string url_host;   // where to connect: "ip:port" (numeric IPv4 only)
};

struct ProxyOrder {
  std::function<void(const Request& in, OutgoingRequest& out)> rewrite;
  // Called when the upstream cannot be reached or the transfer fails before
  // the response has begun; its answer goes to the client. Runs on the
  // connection's thread.
  std::function<Response(const std::string& error)> on_error;
};

class Context {
 public:
  explicit Context(const Request& request) : request_(request) {}

  const Request& Req() const noexcept { return request_; }
  // A route parameter (":name" or "*name"); empty when the route has none.
  std::string Param(std::string_view name) const;

  void Data(int status, std::string_view content_type, std::string body);
  void Fixed(int status, std::string_view content_type, std::string_view body);
  void String(int status, std::string body) { Data(status, "text/plain; charset=utf-8", std::move(body)); }
  void JSON(int status, std::string json) { Data(status, "application/json; charset=utf-8", std::move(json)); }
  void Redirect(int status, std::string_view location);
  void Proxy(ProxyOrder order);
  // Accepts the request's WebSocket upgrade; the response is then the
  // handshake's. For a request that is no upgrade, answers 400 instead.
  void AcceptWebSocket(WebSocketOrder order);

  // For the router and the server.
  std::map<std::string, std::string, std::less<>>& Params() noexcept { return params_; }
  Response& Resp() noexcept { return response_; }
  std::optional<ProxyOrder>& ProxyRequested() noexcept { return proxy_; }
  std::optional<WebSocketOrder>& WebSocketRequested() noexcept { return websocket_; }

 private:
  const Request& request_;
  std::map<std::string, std::string, std::less<>> params_;
  Response response_;
  std::optional<ProxyOrder> proxy_;
  std::optional<WebSocketOrder> websocket_;
};

}  // namespace server
