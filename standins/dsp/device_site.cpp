/*
 * Answers the device's plain HTTP requests and turns live-link messages into JSON requests. Route
 * picks a handler by path and method and returns either a finished reply or, for a login, an empty
 * reply plus a callable that runs the slow password check later. Session tokens come from the
 * store's own cookie name. POSTs from pages of another origin are refused before they reach login
 * or logout. Live-link messages are checked against the rights of the token passed in each time,
 * so a logout or account change affects the very next message.
 */
#include "device_site.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "account_store.h"
#include "device_page.h"
#include "instance_services.h"
#include "json_requests.h"

namespace dsp {
using nlohmann::json;

namespace {

// The replace handler keeps invalid UTF-8 from throwing while the reply is built.
std::string Dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

HttpReply Text(int status, std::string text) {
  return {status, "text/plain; charset=utf-8", std::move(text) + "\n", {}};
}

HttpReply Json(int status, const json& value) { return {status, "application/json", Dump(value), {}}; }

HttpReply JsonError(int status, const std::string& message) { return Json(status, {{"ERROR", message}}); }

HttpReply NotAllowed(const char* allowed) {
  HttpReply reply = Text(405, "method not allowed; use " + std::string(allowed));
  reply.headers.emplace_back("Allow", allowed);
  return reply;
}

// An empty token gives Max-Age=0, which clears the cookie at logout. Otherwise it lasts the
// session's 8 hours, that is 28800 s. Secure is added only on a secure exchange.
std::string SessionCookie(const std::string& name, const std::string& token, bool secure) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(AccountStore::kSessionLifetime).count();
  std::string cookie = name + "=" + token + "; Max-Age=" + std::to_string(token.empty() ? 0 : seconds) +
                       "; HttpOnly; SameSite=Strict";
  if (secure) cookie += "; Secure";
  return cookie;
}

HttpReply SessionState(const std::shared_ptr<InstanceServices>& services, const std::string& token) {
  const AccountStore& accounts = services->accounts;
  const AccessRights rights = accounts.RightsOf(token);
  const std::optional<std::string> user = accounts.User();
  return Json(200, {{"account", accounts.HasAccount()},
                    {"user", user ? json(*user) : json(nullptr)},
                    {"logged_in", accounts.IsLoggedIn(token)},
                    {"view", rights.view},
                    {"change", rights.change}});
}

// Cheap refusals (back-off, a malformed body, no account) are answered at once. The password check
// is returned as a callable that holds its own copies of the user, the password and the services
// pointer, so it does not depend on the exchange.
RoutedRequest Login(const std::shared_ptr<InstanceServices>& services, const HttpExchange& exchange) {
  AccountStore& accounts = services->accounts;
  if (const std::chrono::seconds wait = accounts.RetryAfter(); wait.count() > 0) {
    HttpReply reply = JsonError(429, "too many failed logins; try again in " + std::to_string(wait.count()) + " s");
    reply.headers.emplace_back("Retry-After", std::to_string(wait.count()));
    return {reply, {}};
  }
  const json body = json::parse(exchange.body, nullptr, /*allow_exceptions=*/false);
  if (!body.is_object() || !body.contains("user") || !body["user"].is_string() || !body.contains("password") ||
      !body["password"].is_string()) {
    return {JsonError(400, "a login is {\"user\": text, \"password\": text}"), {}};
  }
  // The account can still vanish before the check runs, which is why the callable also handles
  // kNoAccount.
  if (!accounts.HasAccount()) return {JsonError(400, "this device has no account; no login is needed"), {}};
  const bool secure = exchange.secure;
  auto check = [services, secure, user = body["user"].get<std::string>(),
                password = body["password"].get<std::string>()]() -> HttpReply {
    AccountStore& accounts = services->accounts;
    const AccountStore::LoginResult result = accounts.Login(user, password);
    using Outcome = AccountStore::LoginResult::Outcome;
    switch (result.outcome) {
      case Outcome::kLoggedIn: {
        HttpReply reply = Json(200, {{"login", true}});
        reply.headers.emplace_back("Set-Cookie", SessionCookie(accounts.CookieName(), result.token, secure));
        return reply;
      }
      case Outcome::kWaiting: {
        const auto wait = std::to_string(result.retry_after.count());
        HttpReply reply = JsonError(429, "too many failed logins; try again in " + wait + " s");
        reply.headers.emplace_back("Retry-After", wait);
        return reply;
      }
      case Outcome::kNoAccount:
        return JsonError(400, "this device has no account; no login is needed");
      case Outcome::kRefused:
        break;
    }
    return JsonError(401, "wrong user name or password");
  };
  return {{}, std::move(check)};
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// "127.0.0.1", "localhost" or "[::1]", with or without a port.
bool IsLoopbackHost(std::string_view host_and_port) {
  // "[::1]:8080" keeps "[::1]" and "localhost:80" keeps "localhost". Without brackets, everything
  // from the first colon is dropped.
  std::string_view host = host_and_port;
  if (host.starts_with('[')) {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    host = host.substr(0, close + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  return host == "127.0.0.1" || EqualIgnoringCase(host, "localhost") || host == "[::1]";
}

// The host (with port) of a page that is on `host_and_port` and loopback.
bool OriginIsOn(std::string_view origin_host, std::string_view host_and_port) {
  host_and_port = Trimmed(host_and_port);
  // The origin must match the whole header, port included and ignoring case, and that header must
  // name a loopback host.
  return !host_and_port.empty() && IsLoopbackHost(host_and_port) && EqualIgnoringCase(origin_host, host_and_port);
}

}  // namespace

bool IsFromForeignOrigin(const HttpExchange& exchange) {
  const std::string_view origin = Trimmed(exchange.origin);
  if (origin.empty()) return false;
  std::string_view origin_host;
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (origin.size() > scheme.size() && EqualIgnoringCase(origin.substr(0, scheme.size()), scheme)) {
      origin_host = origin.substr(scheme.size());
    }
  }
  // "null" (sandboxed or file pages), other schemes and anything with a path
  // are foreign.
  if (origin_host.empty() || origin_host.find('/') != std::string_view::npos) return true;
  // Only the first entry of a comma-separated forwarded host is compared.
  const std::string_view forwarded = exchange.forwarded_host.substr(0, exchange.forwarded_host.find(','));
  return !OriginIsOn(origin_host, exchange.host) && !OriginIsOn(origin_host, forwarded);
}

std::string_view PathOf(std::string_view target) { return target.substr(0, target.find('?')); }

// Returns the value of the first pair whose name matches exactly, after leading spaces are
// skipped, or an empty string when none does.
std::string CookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const size_t end = header.find(';');
    std::string_view pair = header.substr(0, end);
    header = end == std::string_view::npos ? std::string_view{} : header.substr(end + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    const size_t equals = pair.find('=');
    if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
      return std::string(pair.substr(equals + 1));
    }
  }
  return {};
}

// "/" and "/session" are answered before the origin check, since only POSTs change state. A
// foreign POST to any other path gets 403 before its own method check.
RoutedRequest Route(const std::shared_ptr<InstanceServices>& services, const HttpExchange& exchange) {
  const std::string_view path = PathOf(exchange.target);
  const std::string token = CookieValue(exchange.cookies, services->accounts.CookieName());
  const std::string_view method = exchange.method;
  if (path == "/") {
    if (method != "GET" && method != "HEAD") return {NotAllowed("GET, HEAD"), {}};
    HttpReply page{200, "text/html; charset=utf-8", std::string(DevicePage()), {}};
    page.headers.emplace_back("Cache-Control", "no-store");
    return {page, {}};
  }
  if (path == "/session") {
    if (method != "GET") return {NotAllowed("GET"), {}};
    return {SessionState(services, token), {}};
  }
  if (method == "POST" && IsFromForeignOrigin(exchange)) {
    return {JsonError(403, "requests from pages of another origin are refused"), {}};
  }
  if (path == "/login") {
    if (method != "POST") return {NotAllowed("POST"), {}};
    return Login(services, exchange);
  }
  if (path == "/logout") {
    if (method != "POST") return {NotAllowed("POST"), {}};
    services->accounts.Logout(token);
    HttpReply reply = Json(200, {{"login", false}});
    reply.headers.emplace_back("Set-Cookie", SessionCookie(services->accounts.CookieName(), "", exchange.secure));
    return {reply, {}};
  }
  // The live-link path only works as a WebSocket upgrade, so a plain request is told to upgrade
  // with 426.
  if (path == kLiveLinkPath) {
    if (method != "GET") return {NotAllowed("GET"), {}};
    HttpReply reply = Text(426, "the live link is a WebSocket; open it with an upgrade request");
    reply.headers.emplace_back("Upgrade", "websocket");
    return {reply, {}};
  }
  return {Text(404, "not found"), {}};
}

std::string LiveLinkAnswer(Instance& instance, InstanceServices& services, std::string_view session_token,
                           const std::string& message) {
  // The message reaches the handler as a C string, which would silently end at an embedded NUL, so
  // such messages are refused.
  if (message.find('\0') != std::string::npos) return LiveLinkError("the message holds a NUL character");
  const AccessRights rights = services.accounts.RightsOf(session_token);
  return HandleJsonRequest(instance, message.c_str(), RequestRights{rights.view, rights.change, false}).text;
}

// An empty command marks an error that belongs to no particular request.
std::string LiveLinkError(std::string_view message) {
  return Dump({{"ERROR", {{"command", ""}, {"message", message}}}});
}

}  // namespace dsp
