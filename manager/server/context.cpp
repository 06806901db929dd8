/*
 * Records what a handler leaves behind. Each answer method sets the status and one header field
 * and chooses one body source, clearing the other, since the server serves `body` when it is
 * non-empty and `fixed_body` otherwise. Proxy and AcceptWebSocket only store orders for the server
 * to carry out after the handler returns.
 */
#include "server/context.h"

namespace server {

std::string Context::Param(std::string_view name) const {
  const auto found = params_.find(name);
  return found == params_.end() ? std::string() : found->second;
}

void Context::Data(int status, std::string_view content_type, std::string body) {
  response_.status = status;
  response_.header.Set("Content-Type", content_type);
  response_.body = std::move(body);
  // Without this, a Fixed answer followed by Data with an empty body would still serve the old
  // fixed body.
  response_.fixed_body = {};
}

void Context::Fixed(int status, std::string_view content_type, std::string_view body) {
  response_.status = status;
  response_.header.Set("Content-Type", content_type);
  response_.body.clear();
  response_.fixed_body = body;
}

void Context::Redirect(int status, std::string_view location) {
  response_.status = status;
  response_.header.Set("Location", location);
  response_.body.clear();
  response_.fixed_body = {};
}

void Context::Proxy(ProxyOrder order) { proxy_ = std::move(order); }

void Context::AcceptWebSocket(WebSocketOrder order) {
  // The order is stored only for a GET whose Upgrade field says websocket in any letter case;
  // otherwise only a 400 text answer is set.
  const bool upgrade = EqualFold(request_.header.Get("Upgrade"), "websocket") && request_.method == "GET";
  if (!upgrade) {
    String(400, "400 Bad Request: a WebSocket upgrade was expected");
    return;
  }
  websocket_ = std::move(order);
}

}  // namespace server
