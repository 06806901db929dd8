#pragma once
// The HTTP server: plain HTTP/1.1 on a listening socket of the loopback
// interface, each connection served on its own (several event loops, one
// thread each; a connection stays on one loop). Requests go through a
// Router; a handler runs on its connection's loop, except on a route that
// runs aside (Runs::kAside), whose handler runs on one of the server's few
// aside threads while the loop serves on. A handler's proxy order is carried
// out here, with request and response bodies streamed and WebSocket
// upgrades passed through both ways.
//
// The HTTP library stays behind this header (and two source files), so that
// the rest of the manager does not compile it.
//
// Limits: a request's header (and everything before it, the idle time of a
// kept-alive connection included) must arrive within the read timeout, and
// its body by then too; from the end of its header, the exchange (the body,
// the handler, an upstream's answer and the whole response) must be done
// within the write timeout. A header larger than the limit gets 431, a
// malformed request 400; a timeout closes the connection. A proxied
// WebSocket, once upgraded, is held to no timeout: it ends when either side
// closes it or the server closes.
//
// Only requests whose Host names this server, as "127.0.0.1:<port>" or
// "localhost:<port>" with the listening port, are served; any other Host gets
// 403. A page of another web site whose name resolves to the loopback
// address (DNS rebinding) therefore reaches neither the manager nor the
// devices behind it.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "server/router.h"
#include "tools/errors.h"

namespace server {

// A listening TCP socket. Closed by its destructor or Close.
class Listener {
 public:
  // `address` is "ip:port", numeric IPv4; port 0 lets the system choose.
  static std::pair<std::unique_ptr<Listener>, errors::Error> Listen(const std::string& address);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  void Close();
  std::string Addr() const;  // "127.0.0.1:<port>"
  int Port() const noexcept { return port_; }

  struct Impl;

 private:
  Listener() = default;
  std::unique_ptr<Impl> impl_;
  std::string ip_;
  int port_ = 0;
  friend class Server;
};

struct ServerOptions {
  std::chrono::milliseconds read_timeout{10'000};
  std::chrono::milliseconds write_timeout{10'000};
  size_t max_header_bytes = 1 << 20;
  // Event loops; 0: one per two processors, at least one. The server
  // shares the machine with the device servers it forwards to (and their
  // audio), and a loop carries tens of thousands of requests a second: more
  // loops only take processor time from the servers they wait on (on two
  // processors, one loop answers faster, and more steadily, than two).
  int threads = 0;
  // Told of each request refused for its Host (before the 403 goes out), on
  // the connection's thread; the request's Host is in `request.host`.
  std::function<void(const Request& request)> on_foreign_host;
};

class Server {
 public:
  // Serves `listener` until Close. `on_serve_error` runs (on a serving
  // thread) when accepting connections fails for good, which a closed
  // server never reports. The listener must outlive the server.
  Server(Listener& listener, std::shared_ptr<const Router> router, ServerOptions options,
         std::function<void(const std::string& error)> on_serve_error);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Immediate close: stops accepting and cuts every open connection,
  // proxied WebSockets included. Waits for the serving threads to end; not
  // to be called from a handler. A handler still running aside is not waited
  // for here (its connection is cut; what it answers is dropped), but by the
  // destructor. The listener stays open (its owner closes it).
  void Close();
  std::string Addr() const { return addr_; }
  // The number of event loops serving the connections.
  int Loops() const noexcept { return loops_; }

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::string addr_;
  int loops_ = 0;
};

}  // namespace server
