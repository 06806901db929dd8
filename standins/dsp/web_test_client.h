#pragma once
// A small HTTP and WebSocket client for the web server's tests, over plain
// TCP or TLS (certificates are not checked: the tests make their own). Every
// call waits at most its deadline and then reports failure instead of
// hanging. Not thread-safe per object; separate objects may run on separate
// threads.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace webtest {

using namespace std::chrono_literals;

struct Reply {
  int status = 0;
  std::string body;
  std::map<std::string, std::string> fields;  // lower-case names
};

// One request on a new connection; nullopt without an answer within 10 s.
std::optional<Reply> Http(int port, const std::string& method, const std::string& target,
                          const std::string& body = {}, const std::string& cookie = {}, bool tls = false);

// Writes `bytes` on a new connection and returns all that comes back until
// the server closes it or `deadline` passes without more.
std::string RawExchange(int port, const std::string& bytes, std::chrono::milliseconds deadline = 10s);

class Link {
 public:
  virtual ~Link() = default;
  virtual bool Send(const std::string& message, bool binary = false) = 0;
  // The next message, or nullopt when the link ended or nothing came in time.
  virtual std::optional<std::string> Receive(std::chrono::milliseconds deadline = 10s) = 0;
};

// Opens the live link (or another WebSocket at `path`, such as a device's
// live link behind the manager's proxy); null when the upgrade fails within
// 10 s.
std::unique_ptr<Link> OpenLink(int port, const std::string& cookie = {}, bool tls = false,
                               const std::string& path = "/wscloud");

// As OpenLink (plain TCP) with extra request fields (e.g. Origin or
// Sec-WebSocket-Protocol) and, when `host` is not empty, that Host value.
std::unique_ptr<Link> OpenLinkWith(int port, const std::string& path, const std::map<std::string, std::string>& fields,
                                   const std::string& host = {});

// Connections that are opened and then say nothing (or, with a partial
// request, stop in the middle of its header), as a hostile client holds them.
class IdleConnections {
 public:
  IdleConnections(int port, int count, const std::string& partial_request = {});
  ~IdleConnections();
  int Opened() const noexcept { return opened_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  int opened_ = 0;
};

// A loopback port that was free a moment ago.
int FreePort();

// A listener that keeps a loopback port taken while it lives.
class TakenPort {
 public:
  TakenPort();
  ~TakenPort();
  int Port() const noexcept { return port_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  int port_ = 0;
};

// Writes a fresh self-signed certificate for 127.0.0.1 and its key (PEM).
bool WriteSelfSignedCertificate(const std::filesystem::path& certificate, const std::filesystem::path& key);

}  // namespace webtest
