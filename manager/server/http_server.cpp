#include "server/http_server.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "server/beast_exchange.h"
#include "server/path_escape.h"
#include "server/relay_buffers.h"
#include "server/upstream_pool.h"

namespace server {

using namespace detail;

// ---------------------------------------------------------------------------
// Listener

struct Listener::Impl {
  asio::io_context context{1};
  tcp::acceptor acceptor{context};
};

std::pair<std::unique_ptr<Listener>, errors::Error> Listener::Listen(const std::string& address) {
  const auto fail = [&](const std::string& why) {
    return std::pair<std::unique_ptr<Listener>, errors::Error>{nullptr,
                                                               errors::New("listen tcp " + address + ": " + why)};
  };
  const auto colon = address.rfind(':');
  if (colon == std::string::npos) return fail("missing port in address");
  int port = -1;
  const std::string port_text = address.substr(colon + 1);
  const auto [end, parsed] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (parsed != std::errc() || end != port_text.data() + port_text.size() || port < 0 || port > 65535) {
    return fail("invalid port");
  }
  beast::error_code ec;
  const auto ip = asio::ip::make_address_v4(address.substr(0, colon), ec);
  if (ec) return fail("invalid address");

  std::unique_ptr<Listener> listener(new Listener());
  listener->impl_ = std::make_unique<Impl>();
  tcp::acceptor& acceptor = listener->impl_->acceptor;
  const tcp::endpoint endpoint(ip, static_cast<unsigned short>(port));
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(ec.message());
  const tcp::endpoint local = acceptor.local_endpoint(ec);
  if (ec) return fail(ec.message());
  listener->ip_ = local.address().to_string();
  listener->port_ = local.port();
  return {std::move(listener), errors::Error()};
}

Listener::~Listener() { Close(); }

void Listener::Close() {
  if (!impl_) return;
  beast::error_code ignored;
  impl_->acceptor.close(ignored);
}

std::string Listener::Addr() const { return ip_ + ":" + std::to_string(port_); }

// ---------------------------------------------------------------------------
// Responses

namespace detail {

namespace {

void AddConnectionTokens(std::string_view value, std::vector<std::string>& tokens) {
  size_t start = 0;
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) comma = value.size();
    const std::string_view token = value.substr(start, comma - start);
    const auto first = token.find_first_not_of(" \t");
    const auto last = token.find_last_not_of(" \t");
    if (first != std::string_view::npos) tokens.emplace_back(token.substr(first, last - first + 1));
    start = comma + 1;
  }
}

char LowerAscii(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Orders names without regard to letter case.
bool LessFold(std::string_view a, std::string_view b) noexcept {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return LowerAscii(x) < LowerAscii(y); });
}

std::vector<std::string> SortedOnce(std::vector<std::string> tokens) {
  std::sort(tokens.begin(), tokens.end(), LessFold);
  tokens.erase(std::unique(tokens.begin(), tokens.end(), EqualFold), tokens.end());
  return tokens;
}

}  // namespace

std::vector<std::string> ConnectionTokens(const Header& header) {
  std::vector<std::string> tokens;
  for (const auto& [name, value] : header.Fields()) {
    if (EqualFold(name, "Connection")) AddConnectionTokens(value, tokens);
  }
  return SortedOnce(std::move(tokens));
}

std::vector<std::string> ConnectionTokens(const http::fields& fields) {
  std::vector<std::string> tokens;
  for (const auto& field : fields) {
    if (field.name() == http::field::connection) AddConnectionTokens(field.value(), tokens);
  }
  return SortedOnce(std::move(tokens));
}

bool IsHopByHop(std::string_view name, const std::vector<std::string>& connection_tokens) {
  static constexpr std::string_view kHopByHop[] = {
      "Connection", "Proxy-Connection", "Keep-Alive", "Proxy-Authenticate", "Proxy-Authorization",
      "Te",         "Trailer",          "Transfer-Encoding", "Upgrade"};
  for (const std::string_view hop : kHopByHop) {
    if (EqualFold(name, hop)) return true;
  }
  return std::binary_search(connection_tokens.begin(), connection_tokens.end(), name,
                            [](std::string_view a, std::string_view b) { return LessFold(a, b); });
}

bool TransferCodingIsChunkedOrNone(const http::fields& fields) {
  const size_t codings = fields.count(http::field::transfer_encoding);
  return codings == 0 || (codings == 1 && EqualFold(fields[http::field::transfer_encoding], "chunked"));
}

// The Date field's value, made at most once a second per thread.
const std::string& DateValue() {
  thread_local std::time_t made = 0;
  thread_local std::string text;
  const std::time_t now = std::time(nullptr);
  if (now != made) {
    std::tm utc{};
    gmtime_r(&now, &utc);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    text = buffer;
    made = now;
  }
  return text;
}

void HeadWriter::StatusLine(int status, int version, std::string_view reason) {
  head_.clear();
  head_ += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  char digits[8];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, status);
  head_.append(digits, end);
  head_ += ' ';
  const http::status known = http::int_to_status(static_cast<unsigned>(status));
  // A parsed message without a reason gives Beast's placeholder for one.
  if (reason == std::string_view(http::obsolete_reason(http::status::unknown))) reason = {};
  head_ += known == http::status::unknown ? reason : std::string_view(http::obsolete_reason(known));
  head_ += "\r\n";
  has_date_ = false;
}

void HeadWriter::Field(std::string_view name, std::string_view value) {
  head_ += name;
  head_ += ": ";
  head_ += value;
  head_ += "\r\n";
  has_date_ = has_date_ || EqualFold(name, "Date");
}

void HeadWriter::End() {
  if (!has_date_) Field("Date", DateValue());
  head_ += "\r\n";
}

std::string_view ConnectionValue(bool keep_alive, int version) {
  if (!keep_alive) return "close";
  return version == 10 ? "keep-alive" : "";
}

std::string ResponseHead(int status, const Header& header, int version) {
  std::string head;
  HeadWriter writer(head);
  writer.StatusLine(status, version);
  for (const auto& [name, value] : header.Fields()) writer.Field(name, value);
  writer.End();
  return head;
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Connections

namespace {

// Lets the aside threads hand their results to the loops until the server
// closes; after that the loops are gone and nothing may reach them.
struct AsideGate {
  std::mutex mutex;
  bool closed = false;
};

struct Shared {
  std::shared_ptr<const Router> router;
  ServerOptions options;
  int port = 0;
  // Where handlers that run aside run (the server's; used by the loops only,
  // which end before it).
  asio::thread_pool* aside = nullptr;
  std::shared_ptr<AsideGate> gate;
};

// One request served aside: the request is the task's own copy, as the
// connection's may change only once the task is done.
struct AsideTask {
  explicit AsideTask(const Request& in) : request(in) {}
  Request request;
  Context context{request};
  bool failed = false;  // the handler threw
};

bool HostIsOurs(std::string_view host, int port) {
  const auto colon = host.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view name = host.substr(0, colon);
  const std::string_view port_text = host.substr(colon + 1);
  if (port_text != std::to_string(port)) return false;
  return name == "127.0.0.1" || EqualFold(name, "localhost");
}

class Session : public std::enable_shared_from_this<Session> {
  static constexpr size_t kKeptBufferBytes = 64 * 1024;
  // What one read takes of the bytes dropped before a connection ends.
  static constexpr size_t kDroppedPiece = 4096;

 public:
  // `pool` and `relay_buffers` belong to the loop the session runs on and
  // outlive it.
  Session(Socket socket, std::shared_ptr<const Shared> shared, UpstreamPool* pool,
          RelayBufferPool* relay_buffers)
      : stream_(std::move(socket)), shared_(std::move(shared)), pool_(pool), relay_buffers_(relay_buffers) {}

  void Start() { ReadRequest(); }

 private:
  void ReadRequest() {
    // A large header leaves the buffer large; a connection waiting for its
    // next request keeps only what it holds, not up to the header limit,
    // and not the last request either.
    if (buffer_.capacity() > kKeptBufferBytes) buffer_.shrink_to_fit();
    request_ = Request{};
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(shared_->options.max_header_bytes));
    parser_->body_limit(boost::none);
    read_deadline_ = Clock::now() + shared_->options.read_timeout;
    stream_.expires_at(read_deadline_);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
  }

  void OnHeader(beast::error_code ec) {
    if (ec == http::error::header_limit) return Reject(431, "431 Request Header Fields Too Large");
    if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == beast::error::timeout ||
        ec == asio::error::operation_aborted || ec == asio::error::connection_reset) {
      return Close();
    }
    if (ec) return Reject(400, "400 Bad Request");
    write_deadline_ = Clock::now() + shared_->options.write_timeout;

    const auto& message = parser_->get();
    request_ = Request{};
    request_.method = std::string(message.method_string());
    request_.target = std::string(message.target());
    request_.version = message.version() == 10 ? 10 : 11;
    const auto question = request_.target.find('?');
    const std::string escaped_path = request_.target.substr(0, question);
    if (question != std::string::npos) request_.raw_query = request_.target.substr(question + 1);
    auto path = UnescapePath(escaped_path);
    if (escaped_path.empty() || escaped_path.front() != '/' || !path) return Reject(400, "400 Bad Request");
    request_.path = std::move(*path);
    // A body whose length cannot be known (a transfer coding that does not
    // end in chunked), or a second Host, could be read one way here and
    // another way by the device behind the proxy; what followed such a
    // request on the connection would be taken as a request of its own.
    // Codings before chunked are refused too: only the chunking is undone
    // here, and the body would go on without the coding it was sent with.
    if (!TransferCodingIsChunkedOrNone(message)) return Reject(400, "400 Bad Request");
    if (message.count(http::field::host) > 1) return Reject(400, "400 Bad Request");
    request_.header.Reserve(static_cast<size_t>(std::distance(message.begin(), message.end())));
    for (const auto& field : message) {
      if (field.name() == http::field::host) {
        request_.host = std::string(field.value());
      } else {
        request_.header.Add(field.name_string(), field.value());
      }
    }
    if (!peer_known_) {
      // The peer stays the same for the connection: asked once.
      beast::error_code peer_error;
      const tcp::endpoint peer = stream_.socket().remote_endpoint(peer_error);
      if (!peer_error) peer_ = peer.address().to_string() + ":" + std::to_string(peer.port());
      peer_known_ = true;
    }
    request_.remote_addr = peer_;
    keep_alive_ = message.keep_alive();

    if (!HostIsOurs(request_.host, shared_->port)) {
      if (shared_->options.on_foreign_host) shared_->options.on_foreign_host(request_);
      return Reject(403, "403 Forbidden");
    }

    if (shared_->router->RunsAside(request_)) return ServeAside();
    Context context(request_);
    if (!ServeIn(*shared_->router, context)) return Reject(500, "");
    AfterServe(context);
  }

  // Runs the router for `context`; false when the handler failed (said on
  // standard error).
  static bool ServeIn(const Router& router, Context& context) {
    try {
      router.Serve(context);
      return true;
    } catch (const std::exception& error) {
      std::fprintf(stderr, "HTTP handler failed: %s\n", error.what());
    } catch (...) {
      std::fprintf(stderr, "HTTP handler failed\n");
    }
    return false;
  }

  // Hands the request to an aside thread. Meanwhile the connection is held
  // by a wait on its loop, which the task's end cancels; closing the server
  // destroys the wait, and with it the connection, at once.
  void ServeAside() {
    aside_task_ = std::make_shared<AsideTask>(request_);
    aside_wait_.emplace(stream_.get_executor(), Clock::time_point::max());
    aside_wait_->async_wait([self = shared_from_this()](beast::error_code) {
      const std::shared_ptr<AsideTask> task = std::move(self->aside_task_);
      if (task->failed) return self->Reject(500, "");
      self->AfterServe(task->context);
    });
    asio::post(*shared_->aside, [task = aside_task_, shared = shared_, session = weak_from_this(),
                                loop = stream_.get_executor()] {
      task->failed = !ServeIn(*shared->router, task->context);
      std::lock_guard lock(shared->gate->mutex);
      if (shared->gate->closed) return;
      asio::post(loop, [session] {
        if (auto self = session.lock(); self && self->aside_wait_) self->aside_wait_->cancel();
      });
    });
  }

  void AfterServe(Context& context) {
    if (context.ProxyRequested()) return Proxy(std::move(*context.ProxyRequested()));
    if (context.WebSocketRequested()) {
      // The connection leaves this session for good.
      return RunWebSocket(std::move(stream_), std::move(buffer_), parser_->get(),
                          std::move(*context.WebSocketRequested()));
    }
    Respond(std::move(context.Resp()), keep_alive_ && parser_->is_done());
  }

  void Proxy(ProxyOrder order) {
    ClientSide client;
    client.owner = shared_from_this();
    client.stream = &stream_;
    client.buffer = &buffer_;
    client.parser = &*parser_;
    client.read_deadline = read_deadline_;
    client.write_deadline = write_deadline_;
    client.max_header_bytes = shared_->options.max_header_bytes;
    client.pool = pool_;
    client.relay_buffers = relay_buffers_;
    RunProxy(client, request_, std::move(order), [self = shared_from_this()](ProxyOutcome outcome) {
      if (outcome.error_response) {
        return self->Respond(std::move(*outcome.error_response), outcome.keep_alive);
      }
      if (outcome.keep_alive) return self->ReadRequest();
      self->CloseAfterAnswer();
    });
  }

  // Answers with a short text and closes: the request could not be read or
  // may not be served.
  void Reject(int status, std::string text) {
    Response response;
    response.status = status;
    if (!text.empty()) response.header.Set("Content-Type", "text/plain; charset=utf-8");
    response.body = std::move(text);
    if (request_.version == 0) request_.version = 11;
    Respond(std::move(response), false);
  }

  void Respond(Response response, bool keep_alive) {
    response_ = std::move(response);
    const std::string_view body = response_.body.empty() ? response_.fixed_body : std::string_view(response_.body);
    response_.header.Set("Content-Length", std::to_string(body.size()));
    const std::string_view connection = ConnectionValue(keep_alive, request_.version);
    if (!connection.empty()) response_.header.Set("Connection", std::string(connection));
    head_ = ResponseHead(response_.status, response_.header, request_.version);
    std::array<asio::const_buffer, 2> buffers{asio::buffer(head_), asio::buffer(body.data(), body.size())};
    if (request_.method == "HEAD") buffers[1] = asio::const_buffer();
    stream_.expires_at(write_deadline_ > Clock::now() ? write_deadline_
                                                      : Clock::now() + shared_->options.write_timeout);
    asio::async_write(stream_, buffers, [self = shared_from_this(), keep_alive](beast::error_code ec, size_t) {
      self->response_ = Response{};
      if (ec) return self->Close();
      if (!keep_alive) return self->CloseAfterAnswer();
      self->ReadRequest();
    });
  }

  // Ends the connection at once: nothing was answered that could still be
  // on its way (the client left, or never completed a request in time).
  void Close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
  }

  // Ends the connection after an answer. The answer's tail may still wait
  // in the system's buffers for a slow client; closing with bytes from the
  // client unread (a next request, a body that was not read), or with more
  // arriving later, would reset the connection and drop that tail. So only
  // the sending side is shut (the client sees the end behind the whole
  // answer), and what the client still sends is read and dropped until it
  // closes too, or the write timeout has passed.
  void CloseAfterAnswer() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    if (ignored || !stream_.socket().is_open()) return Close();
    parser_.reset();
    buffer_.clear();
    buffer_.shrink_to_fit();
    stream_.expires_after(shared_->options.write_timeout);
    DropUntilEnd();
  }

  void DropUntilEnd() {
    stream_.async_read_some(buffer_.prepare(kDroppedPiece), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->Close();
      self->DropUntilEnd();
    });
  }

  Stream stream_;
  std::shared_ptr<const Shared> shared_;
  UpstreamPool* pool_;
  RelayBufferPool* relay_buffers_;
  beast::flat_buffer buffer_;
  std::optional<ClientParser> parser_;
  Request request_;
  Response response_;
  std::string head_;
  std::string peer_;
  bool peer_known_ = false;
  bool keep_alive_ = false;
  Clock::time_point read_deadline_;
  Clock::time_point write_deadline_;
  // While a handler runs aside: its task, and the wait that holds the
  // connection until it is done.
  std::shared_ptr<AsideTask> aside_task_;
  std::optional<asio::basic_waitable_timer<Clock, asio::wait_traits<Clock>, Executor>> aside_wait_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Server

struct Server::Impl {
  // Threads for the handlers that run aside: they wait rather than work, and
  // are rare (a page of the event log), so few are enough.
  static constexpr size_t kAsideThreads = 2;

  struct Loop {
    // Declared before the context: destroyed after it, as the exchanges it
    // destroys give their buffers back.
    RelayBufferPool relay_buffers;
    asio::io_context context{1};
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(context);
    std::thread thread;
    // Declared after the context: destroyed first, while the connections
    // it keeps still have their context.
    std::unique_ptr<UpstreamPool> pool = std::make_unique<UpstreamPool>();
  };

  void Accept() {
    Loop& loop = *loops[next_loop++ % loops.size()];
    acceptor->async_accept(loop.context, [this, &loop](beast::error_code ec, Socket socket) {
      if (ec == asio::error::operation_aborted || closing) return;
      if (ec) {
        // Running out of descriptors or memory passes; try again shortly,
        // as a busy server must. Anything else ends serving.
        if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
            ec == asio::error::no_memory || ec == asio::error::connection_aborted) {
          retry_delay = std::min(retry_delay == std::chrono::milliseconds(0) ? std::chrono::milliseconds(5)
                                                                              : retry_delay * 2,
                                 std::chrono::milliseconds(1000));
          retry->expires_after(retry_delay);
          retry->async_wait([this](beast::error_code wait_error) {
            if (!wait_error) Accept();
          });
          return;
        }
        if (on_serve_error) on_serve_error(ec.message());
        return;
      }
      retry_delay = std::chrono::milliseconds(0);
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      socket.non_blocking(true, ignored);  // lets the proxy write at once (WriteNow)
      auto session = std::make_shared<Session>(std::move(socket), shared, loop.pool.get(), &loop.relay_buffers);
      asio::post(loop.context, [session] { session->Start(); });
      Accept();
    });
  }

  std::shared_ptr<const Shared> shared;
  // Declared before the loops: destroyed after them. Its destruction waits
  // for a handler still running aside (the connections are closed by then).
  asio::thread_pool aside{kAsideThreads};
  std::shared_ptr<AsideGate> gate = std::make_shared<AsideGate>();
  std::vector<std::unique_ptr<Loop>> loops;
  std::optional<tcp::acceptor> acceptor;
  std::optional<asio::steady_timer> retry;
  std::chrono::milliseconds retry_delay{0};
  size_t next_loop = 0;
  std::function<void(const std::string&)> on_serve_error;
  std::atomic<bool> closing{false};
  std::once_flag closed;
};

Server::Server(Listener& listener, std::shared_ptr<const Router> router, ServerOptions options,
               std::function<void(const std::string& error)> on_serve_error)
    : addr_(listener.Addr()) {
  int threads = options.threads;
  if (threads <= 0) threads = std::max(1, static_cast<int>(std::thread::hardware_concurrency()) / 2);
  loops_ = threads;
  auto shared = std::make_shared<Shared>();
  shared->router = std::move(router);
  shared->options = options;
  shared->port = listener.Port();
  impl_ = std::make_unique<Impl>();
  shared->aside = &impl_->aside;
  shared->gate = impl_->gate;
  impl_->shared = std::move(shared);
  for (int i = 0; i < threads; ++i) impl_->loops.push_back(std::make_unique<Impl::Loop>());
  impl_->on_serve_error = std::move(on_serve_error);
  impl_->acceptor.emplace(impl_->loops[0]->context);
  impl_->retry.emplace(impl_->loops[0]->context);
  beast::error_code ec;
  impl_->acceptor->assign(tcp::v4(), listener.impl_->acceptor.native_handle(), ec);
  if (ec) {
    if (impl_->on_serve_error) impl_->on_serve_error(ec.message());
  } else {
    impl_->Accept();
  }
  for (auto& loop : impl_->loops) {
    loop->thread = std::thread([context = &loop->context] {
      // A failure escaping one connection's work ends that connection (its
      // handler, and with it what it held, is gone), never the server: the
      // loop runs on for every other connection.
      for (;;) {
        try {
          context->run();
          return;
        } catch (const std::exception& error) {
          std::fprintf(stderr, "HTTP connection failed: %s\n", error.what());
        } catch (...) {
          std::fprintf(stderr, "HTTP connection failed\n");
        }
      }
    });
  }
}

Server::~Server() { Close(); }

void Server::Close() {
  if (!impl_) return;
  std::call_once(impl_->closed, [this] {
    impl_->closing = true;
    {
      std::lock_guard lock(impl_->gate->mutex);
      impl_->gate->closed = true;
    }
    // Handlers not yet begun aside never run.
    impl_->aside.stop();
    for (auto& loop : impl_->loops) loop->context.stop();
    for (auto& loop : impl_->loops) {
      if (loop->thread.joinable()) loop->thread.join();
    }
    // The socket belongs to the listener; only give up our hold on it.
    beast::error_code ignored;
    if (impl_->acceptor && impl_->acceptor->is_open()) impl_->acceptor->release(ignored);
    impl_->retry.reset();
    impl_->acceptor.reset();
    // Destroying the loops destroys every pending operation and with it
    // every connection: the immediate close.
    impl_->loops.clear();
  });
}

}  // namespace server
