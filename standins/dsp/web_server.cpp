// The only translation unit that sees Boost.Beast and Asio: it moves bytes
// between sockets and the device site (device_site.h), which decides every
// answer.
#define BOOST_BEAST_USE_STD_STRING_VIEW 1
#include "web_server.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device_site.h"
#include "dsp_instance.h"
#include "dsp_log.h"
#include "instance_services.h"

namespace dsp::web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

constexpr uint32_t kHeaderLimit = 8 * 1024;
constexpr uint64_t kBodyLimit = 16 * 1024;
// Live-link messages above this size are read to their end but answered with an error, and the
// link stays open.
constexpr size_t kMessageLimit = 64 * 1024;
// Passed to read_message_max: a message above this size fails the read, which ends the link.
constexpr size_t kHardMessageLimit = 1024 * 1024;
// The most bytes one read of a live-link message adds to the buffer. An oversized message is
// therefore dropped at most 80 KiB in (64 + 16) once it passes kMessageLimit.
constexpr size_t kReadChunk = 16 * 1024;
constexpr size_t kMaxConnections = 64;
constexpr auto kHandshakeTimeout = std::chrono::seconds(10);
constexpr auto kIdleHttpTimeout = std::chrono::seconds(30);
constexpr auto kIdleLinkTimeout = std::chrono::seconds(60);

// A connection that Stop can cut.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual void Close() = 0;
  // Waiting for a client that has not (fully) sent its next request: a
  // connection that may make room for a new one when the limit is reached.
  virtual bool Idle() const { return false; }
};

// What every connection of one server shares. Lives as long as the server;
// connections use it only from the server's I/O thread.
struct Site {
  Instance& instance;
  std::shared_ptr<InstanceServices> services;
  asio::thread_pool& slow_work;
  std::vector<std::weak_ptr<Connection>>& connections;
};

bool IsTls(const PlainStream&) { return false; }
bool IsTls(const TlsStream&) { return true; }

// One live link: each text message is answered with one text message.
template <class Stream>
class LiveLink : public Connection, public std::enable_shared_from_this<LiveLink<Stream>> {
 public:
  LiveLink(Stream&& stream, Site& site, std::string session_token)
      : ws_(std::move(stream)), site_(site), token_(std::move(session_token)) {}

  void Run(http::request<http::string_body> request) {
    request_ = std::move(request);
    beast::get_lowest_layer(ws_).expires_never();  // the WebSocket keeps its own time
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = kHandshakeTimeout;
    timeouts.idle_timeout = kIdleLinkTimeout;
    timeouts.keep_alive_pings = true;
    ws_.set_option(timeouts);
    ws_.read_message_max(kHardMessageLimit);
    // Each pending handler holds a shared_ptr to the link, while connections_ holds only a weak
    // one. The link is freed once a handler returns without starting another, for example after a
    // failed handshake.
    ws_.async_accept(request_, [self = this->shared_from_this()](beast::error_code ec) {
      if (!ec) self->Read();
    });
  }

  void Close() override { beast::get_lowest_layer(ws_).close(); }

 private:
  void Read() {
    // Reads at most kReadChunk bytes of the current message into buffer_, so OnRead sees the size
    // grow step by step.
    ws_.async_read_some(buffer_, kReadChunk, [self = this->shared_from_this()](beast::error_code ec, size_t) {
      self->OnRead(ec);
    });
  }

  void OnRead(beast::error_code ec) {
    if (ec) {
      // A close by the peer, or an operation cancelled by Close, is a normal end and is not
      // logged. Returning without a new read releases the last reference to the link.
      if (ec != websocket::error::closed && ec != asio::error::operation_aborted) {
        Log(kVerb2, "live link ended: %s", ec.message().c_str());
      }
      return;
    }
    // A message above the limit is read to its end and dropped piece by
    // piece, so that it costs no more memory than one allowed message.
    if (oversized_ || buffer_.size() > kMessageLimit) {
      oversized_ = true;
      buffer_.consume(buffer_.size());
    }
    // A message is only partly read: keep reading into the same buffer, or discard more of an
    // oversized one.
    if (!ws_.is_message_done()) return Read();
    if (oversized_) {
      answer_ = LiveLinkError("the message is larger than " + std::to_string(kMessageLimit) + " bytes");
    } else if (!ws_.got_text()) {
      answer_ = LiveLinkError("binary messages are not taken; send JSON text");
    } else {
      answer_ = LiveLinkAnswer(site_.instance, *site_.services, token_, beast::buffers_to_string(buffer_.data()));
    }
    // Cleared for the next message, so one oversized message does not mark the ones after it.
    oversized_ = false;
    buffer_.consume(buffer_.size());
    ws_.text(true);
    // answer_ is a member so its bytes outlive the write. The next read starts only once the write
    // is done, so one message is answered at a time and answer_ is never replaced mid-write.
    ws_.async_write(asio::buffer(answer_), [self = this->shared_from_this()](beast::error_code ec, size_t) {
      if (!ec) self->Read();
    });
  }

  websocket::stream<Stream> ws_;
  Site& site_;
  const std::string token_;
  http::request<http::string_body> request_;  // the upgrade request
  beast::flat_buffer buffer_;
  std::string answer_;
  bool oversized_ = false;
};

// One HTTP connection: requests one after the other (keep-alive), a
// WebSocket upgrade of the live link hands the connection to a LiveLink.
template <class Stream>
class HttpConnection : public Connection, public std::enable_shared_from_this<HttpConnection<Stream>> {
 public:
  HttpConnection(Stream&& stream, Site& site) : stream_(std::move(stream)), site_(site) {}

  // A TLS connection must first complete its handshake within 10 s. A failed handshake closes the
  // socket and queues nothing more, so the connection is freed.
  void Run() {
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      beast::get_lowest_layer(stream_).expires_after(kHandshakeTimeout);
      stream_.async_handshake(ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code ec) {
        if (ec) {
          Log(kVerb2, "TLS handshake failed: %s", ec.message().c_str());
          return self->Close();
        }
        self->ReadRequest();
      });
    } else {
      ReadRequest();
    }
  }

  void Close() override {
    // Cleared so that Serve does not pick an already closed connection to make room.
    idle_ = false;
    beast::get_lowest_layer(stream_).close();
  }
  bool Idle() const override { return idle_; }

 private:
  void ReadRequest() {
    idle_ = true;
    // A request_parser serves one message, so each request gets a fresh one. Its limits must be
    // set before the read starts.
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(kBodyLimit);
    // The deadline covers the whole read, so a client that sends its request a byte now and then
    // is still cut off after 30 s.
    beast::get_lowest_layer(stream_).expires_after(kIdleHttpTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](beast::error_code ec, size_t) { self->OnRequest(ec); });
  }

  void OnRequest(beast::error_code ec) {
    idle_ = false;
    // Ordinary ends of a connection close quietly with no reply: the peer closed, a timeout, a
    // Close from Stop or Serve, or a truncated TLS stream.
    if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::operation_aborted ||
        ec == asio::error::connection_reset || ec == asio::error::eof || ec == ssl::error::stream_truncated) {
      return Close();
    }
    if (ec == http::error::header_limit) return Fail(431, "request header too large");
    if (ec == http::error::body_limit) return Fail(413, "request body too large");
    if (ec) return Fail(400, "malformed request: " + ec.message());

    http::request<http::string_body> request = parser_->release();
    // Header lookups on a Beast request give an empty string_view for an absent field, so a
    // missing Origin or Host arrives as empty text.
    const HttpExchange exchange{request.method_string(),       request.target(),
                                request[http::field::cookie],  request.body(),
                                IsTls(stream_),                request[http::field::origin],
                                request[http::field::host],    request["X-Forwarded-Host"]};
    // stream_ moves into the link. After this return the HttpConnection queues nothing more and is
    // freed together with this handler.
    if (websocket::is_upgrade(request) && PathOf(request.target()) == kLiveLinkPath) {
      // Without this check any web page the user opens could drive the
      // device through the user's browser (and the user's session).
      if (IsFromForeignOrigin(exchange)) return Fail(403, "live links from pages of another origin are refused");
      const auto cookies = request[http::field::cookie];
      auto link = std::make_shared<LiveLink<Stream>>(std::move(stream_), site_,
                                                      CookieValue(cookies, site_.services->accounts.CookieName()));
      // Registered so that Stop can close the link and Serve counts it toward the limit. A link's
      // Idle() stays false, so it is never evicted.
      site_.connections.push_back(link);
      return link->Run(std::move(request));
    }
    // Saved before routing because a deferred reply is sent later, and Send reads these two fields
    // at that point.
    keep_alive_ = request.keep_alive();
    head_ = request.method() == http::verb::head;
    RoutedRequest routed = Route(site_.services, exchange);
    if (!routed.deferred) return Send(std::move(routed.reply));
    // The slow part runs on the worker; its answer comes back to this
    // connection's I/O thread.
    asio::post(site_.slow_work, [self = this->shared_from_this(), work = std::move(routed.deferred)] {
      HttpReply reply = work();
      asio::post(self->stream_.get_executor(),
                 [self, reply = std::move(reply)]() mutable { self->Send(std::move(reply)); });
    });
  }

  void Fail(int status, const std::string& message) {
    // keep_alive_ false makes Send's completion close the connection after the error reply.
    keep_alive_ = false;
    head_ = false;
    Send(HttpReply{status, "text/plain; charset=utf-8", message + "\n", {}});
  }

  void Send(HttpReply reply) {
    // Reset so that header fields of the previous reply on this connection do not carry over.
    response_ = {};
    response_.version(11);
    response_.result(static_cast<unsigned>(reply.status));
    response_.set(http::field::content_type, reply.content_type);
    response_.set("X-Content-Type-Options", "nosniff");
    for (const auto& [name, value] : reply.headers) response_.insert(name, value);
    response_.keep_alive(keep_alive_);
    // A HEAD reply states the length the GET body would have, but sends no body.
    if (head_) {
      response_.content_length(reply.body.size());
    } else {
      response_.body() = std::move(reply.body);
      response_.prepare_payload();
    }
    // The serializer refers to response_, so both stay members until the write completes.
    serializer_.emplace(response_);
    beast::get_lowest_layer(stream_).expires_after(kIdleHttpTimeout);
    http::async_write(stream_, *serializer_, [self = this->shared_from_this()](beast::error_code ec, size_t) {
      self->serializer_.reset();
      // On an error, or after an exchange without keep-alive, the connection ends. Otherwise it
      // waits for the next request.
      if (ec || !self->keep_alive_) return self->Close();
      self->ReadRequest();
    });
  }

  Stream stream_;
  Site& site_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> response_;
  std::optional<http::response_serializer<http::string_body>> serializer_;
  bool keep_alive_ = false;
  bool head_ = false;
  // From the start (the TLS handshake included) until a request is read.
  bool idle_ = true;
};

class Server {
 public:
  // site_ is built from services_, slow_work_ and connections_. These are declared before it, so
  // they are already constructed.
  Server(Instance& instance, int32_t http_port, int32_t https_port)
      : instance_(instance),
        services_(ServicesOf(instance)),
        site_{instance, services_, slow_work_, connections_} {
    // Bit 0 marks a listening HTTP port and bit 1 a listening HTTPS port. HTTPS also needs the
    // certificate to load.
    if (http_port != 0 && Listen(http_, http_port, "http")) status_ |= 1;
    if (https_port != 0 && LoadCertificate() && Listen(https_, https_port, "https")) status_ |= 2;
    if (status_ == 0) return;
    if (http_.is_open()) Accept(http_, false);
    if (https_.is_open()) Accept(https_, true);
    thread_ = std::thread([this] { RunIo(); });
  }

  ~Server() { Stop(std::chrono::milliseconds(1000)); }

  int32_t Status() const noexcept { return status_; }
  const Instance* Of() const noexcept { return &instance_; }

  // Ends the server in order: close everything on the I/O thread, let run() return, and wait until
  // the deadline. If the loop is still running then, it is forced to stop, and the worker is
  // stopped last. A second call returns at once because the thread is already joined.
  void Stop(std::chrono::milliseconds timeout) {
    if (!thread_.joinable()) return;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Acceptors and connections are touched only on the I/O thread, so the closing is posted there
    // rather than done here. Closed sockets end their pending operations with operation_aborted.
    asio::post(io_, [this] {
      beast::error_code ignored;
      http_.close(ignored);
      https_.close(ignored);
      for (const auto& weak : connections_) {
        if (auto connection = weak.lock()) connection->Close();
      }
      connections_.clear();
    });
    // Without the work guard, run() returns as soon as no handler is pending, which the closes
    // above bring about.
    work_.reset();
    {
      std::unique_lock lock(done_mutex_);
      if (!done_cv_.wait_until(lock, deadline, [this] { return done_; })) {
        Log(kWarn, "web server did not end within %lld ms; cutting it short",
            static_cast<long long>(timeout.count()));
        // Handlers not yet run are abandoned and run() returns, so join does not hang.
        io_.stop();
      }
    }
    thread_.join();
    // A password check already running finishes (its answer has nowhere to
    // go); those still queued are dropped.
    slow_work_.stop();
    slow_work_.join();
    status_ = 0;
  }

 private:
  bool Listen(tcp::acceptor& acceptor, int32_t port, const char* scheme) {
    if (port < 0 || port > 65535) {
      Log(kError, "web server: %s port %d is not a port number", scheme, port);
      return false;
    }
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
    beast::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    // reuse_address lets a port just released by an earlier server be bound again at once.
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      Log(kError, "web server: cannot listen on %s://127.0.0.1:%d/: %s", scheme, port, ec.message().c_str());
      beast::error_code ignored;
      acceptor.close(ignored);
      return false;
    }
    Log(kInfo, "web server of \"%s\" listens on %s://127.0.0.1:%d/", instance_.ProcessorName().c_str(), scheme,
        port);
    return true;
  }

  bool LoadCertificate() {
    // Both variables must name files. The context in tls_ is shared by every TLS connection of the
    // server.
    const char* certificate = std::getenv(kCertificateVariable);
    const char* key = std::getenv(kPrivateKeyVariable);
    if (certificate == nullptr || key == nullptr || *certificate == '\0' || *key == '\0') {
      Log(kError, "web server: HTTPS needs %s and %s", kCertificateVariable, kPrivateKeyVariable);
      return false;
    }
    beast::error_code ec;
    tls_.emplace(ssl::context::tls_server);
    // SSLv2, SSLv3, TLS 1.0 and TLS 1.1 are switched off, leaving TLS 1.2 and later.
    tls_->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                          ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1,
                      ec);
    if (!ec) tls_->use_certificate_chain_file(certificate, ec);
    if (!ec) tls_->use_private_key_file(key, ssl::context::pem, ec);
    if (ec) {
      Log(kError, "web server: cannot use the certificate \"%s\" with the key \"%s\": %s", certificate, key,
          ec.message().c_str());
      tls_.reset();
      return false;
    }
    return true;
  }

  void Accept(tcp::acceptor& acceptor, bool tls) {
    // Each completion queues the next accept, so one accept is pending per listener. A cancel or a
    // closed acceptor ends the chain; any other accept error drops only that socket.
    acceptor.async_accept(io_, [this, &acceptor, tls](beast::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
      if (!ec) Serve(std::move(socket), tls);
      Accept(acceptor, tls);
    });
  }

  void Serve(tcp::socket socket, bool tls) {
    // Expired entries are dropped first, so the count covers live connections only.
    std::erase_if(connections_, [](const auto& weak) { return weak.expired(); });
    // find_if scans in accept order, so the earliest-accepted connection that is still waiting for
    // a request is closed. Example: with 64 live entries, one link and 63 idle HTTP connections,
    // the first idle one goes and the new socket takes its place.
    if (connections_.size() >= kMaxConnections) {
      // The connection that has waited longest for a request makes room, so
      // that clients that open connections and send nothing (or a byte now
      // and then) cannot keep everyone else out.
      auto idle = std::find_if(connections_.begin(), connections_.end(), [](const auto& weak) {
        const auto connection = weak.lock();
        return connection && connection->Idle();
      });
      if (idle == connections_.end()) {
        Log(kWarn, "web server: %zu connections in use; a new one is closed", connections_.size());
        return;  // the socket closes as it goes out of scope
      }
      Log(kVerb2, "web server: %zu connections open; the longest idle one is closed", connections_.size());
      if (auto connection = idle->lock()) connection->Close();
      connections_.erase(idle);
    }
    // Run queues the first operation, whose handler keeps the connection alive. connections_ keeps
    // only a weak reference to it.
    std::shared_ptr<Connection> connection;
    if (tls) {
      auto http = std::make_shared<HttpConnection<TlsStream>>(TlsStream(std::move(socket), *tls_), site_);
      http->Run();
      connection = http;
    } else {
      auto http = std::make_shared<HttpConnection<PlainStream>>(PlainStream(std::move(socket)), site_);
      http->Run();
      connection = http;
    }
    connections_.push_back(connection);
  }

  // An exception from a handler ends the loop. done_ is set either way, so Stop never waits for a
  // loop that has already ended.
  void RunIo() {
    try {
      io_.run();
    } catch (const std::exception& e) {
      Log(kError, "web server stopped by an error: %s", e.what());
    }
    std::lock_guard lock(done_mutex_);
    done_ = true;
    done_cv_.notify_all();
  }

  Instance& instance_;
  std::shared_ptr<InstanceServices> services_;
  // Declared before what uses it: the I/O context outlives the sockets.
  asio::io_context io_{1};
  // Keeps run() going while nothing is pending, until Stop resets it.
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  // One worker, so password checks run one at a time and off the I/O thread.
  asio::thread_pool slow_work_{1};
  std::vector<std::weak_ptr<Connection>> connections_;  // I/O thread only
  Site site_;
  std::optional<ssl::context> tls_;
  tcp::acceptor http_{io_};
  tcp::acceptor https_{io_};
  std::atomic<int32_t> status_{0};
  std::thread thread_;
  std::mutex done_mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
};

// Running servers, keyed by number. Guarded by g_mutex, as is g_last_number.
std::mutex g_mutex;
std::map<int32_t, std::unique_ptr<Server>> g_servers;
int32_t g_last_number = 0;

}  // namespace

int32_t Start(Instance& instance, int32_t http_port, int32_t https_port) noexcept {
  try {
    auto server = std::make_unique<Server>(instance, http_port, https_port);
    // A server with no listener has no thread and is freed here.
    if (server->Status() == 0) return -1;
    std::lock_guard lock(g_mutex);
    do {
      // Numbers count up from 1, wrap back to 1 after 1e9, and skip any still in use, so they stay
      // positive and unique.
      g_last_number = g_last_number >= 1'000'000'000 ? 1 : g_last_number + 1;
    } while (g_servers.count(g_last_number) != 0);
    g_servers[g_last_number] = std::move(server);
    return g_last_number;
  } catch (const std::exception& e) {
    Log(kError, "web server cannot start: %s", e.what());
    return -1;
  }
}

int32_t Status(int32_t server) noexcept {
  std::lock_guard lock(g_mutex);
  auto it = g_servers.find(server);
  return it == g_servers.end() ? -1 : it->second->Status();
}

int32_t Stop(int32_t number, int32_t timeout_ms) noexcept {
  std::unique_ptr<Server> server;
  {
    std::lock_guard lock(g_mutex);
    auto it = g_servers.find(number);
    if (it == g_servers.end()) return -1;
    // Taken out of the map under the lock and stopped outside it, so other calls are not held up
    // for the stop's timeout. A second Stop of the same number finds nothing and returns -1.
    server = std::move(it->second);
    g_servers.erase(it);
  }
  try {
    // A negative timeout becomes 0: no wait, and the loop is stopped at once.
    server->Stop(std::chrono::milliseconds(std::max<int32_t>(timeout_ms, 0)));
    server.reset();
    return 0;
  } catch (const std::exception& e) {
    Log(kError, "web server stop failed: %s", e.what());
    return -1;
  }
}

// Numbers are collected under the lock and stopped after it is released. Stop takes g_mutex
// itself, and one thread cannot lock a std::mutex twice.
void StopAllOf(const Instance* instance) noexcept {
  std::vector<int32_t> numbers;
  {
    std::lock_guard lock(g_mutex);
    for (const auto& [number, server] : g_servers) {
      if (server->Of() == instance) numbers.push_back(number);
    }
  }
  for (int32_t number : numbers) {
    Log(kWarn, "web server %d was still running when its instance ended; stopping it", number);
    Stop(number, 1000);
  }
}

}  // namespace dsp::web
