#pragma once
// What the device's web server answers, independent of how the bytes travel
// (web_server.cpp moves them). Paths:
//   GET/HEAD /          the device page (device_page.h)
//   GET /session        {"account":flag,"user":text or null,"logged_in":flag,
//                        "view":flag,"change":flag} for the caller's session
//   POST /login         body {"user":text,"password":text} (JSON): 200 with
//                        {"login":true} and the session cookie; 401 with one
//                        message for a wrong user name or password alike;
//                        429 with Retry-After while logins are held back;
//                        400 for a malformed body or a device without account
//   POST /logout        ends the caller's session, clears the cookie
//   GET /wscloud        the live link (WebSocket; web_server.cpp upgrades it,
//                        LiveLinkAnswer answers its messages); a plain GET
//                        gets 426
// Anything else: 404 for an unknown path, 405 (with Allow) for a method the
// path does not take. A POST or a live-link upgrade that a browser sends
// from another origin gets 403 (see IsFromForeignOrigin). Error bodies are one short line of text, or
// {"ERROR":text} on the JSON paths.
//
// The session cookie is HttpOnly and SameSite=Strict (and Secure over
// HTTPS); its name is the device's own (AccountStore::CookieName). It has no
// Path, so behind the manager's proxy ("/dev/<key>/...") it stays with the
// device it came from.
//
// Threads: Route and LiveLinkAnswer run on the server's I/O thread and are
// quick; a login's password check is handed back as `deferred`, to be run on
// a thread that may wait.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dsp {

class Instance;
struct InstanceServices;

inline constexpr const char* kLiveLinkPath = "/wscloud";

struct HttpExchange {
  std::string_view method;  // as sent ("GET", "POST", ...)
  std::string_view target;  // path with an optional query
  std::string_view cookies;  // the Cookie header, empty when none
  std::string_view body;
  bool secure = false;  // arrived over HTTPS
  std::string_view origin;  // the Origin header, empty when none
  std::string_view host;    // the Host header
  std::string_view forwarded_host;  // X-Forwarded-Host (set by the manager's proxy)
};

struct HttpReply {
  int status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // extra fields
};

struct RoutedRequest {
  HttpReply reply;                  // the answer, unless `deferred` is set
  std::function<HttpReply()> deferred;  // slow work that makes the answer
};

// The path of `target` without its query.
std::string_view PathOf(std::string_view target);

// The value of cookie `name` in a Cookie header, empty when absent.
std::string CookieValue(std::string_view cookie_header, std::string_view name);

// True when a browser sent the request from a page of another origin: the
// Origin header names neither the host the request went to nor the host the
// manager's proxy received it on (X-Forwarded-Host), or that host is not a
// loopback name (a page of a foreign name that resolves to 127.0.0.1). A
// request without Origin does not come from a web page and passes. Browsers
// send Origin with every WebSocket upgrade and POST, and a page cannot set
// X-Forwarded-Host itself without a CORS preflight, which this server never
// grants.
bool IsFromForeignOrigin(const HttpExchange& exchange);

RoutedRequest Route(const std::shared_ptr<InstanceServices>& services, const HttpExchange& exchange);

// The answer to one text message of the live link from a visitor whose
// session cookie held `session_token` when the link was opened.
std::string LiveLinkAnswer(Instance& instance, InstanceServices& services, std::string_view session_token,
                           const std::string& message);

// Answers of the live link for what LiveLinkAnswer never sees.
std::string LiveLinkError(std::string_view message);

}  // namespace dsp
