// The reverse proxy's transfer: one upstream connection per exchange, the
// request's head rewritten by the handler's order, both bodies relayed in
// pieces (never held whole), and an accepted upgrade turned into a tunnel
// that joins the two connections byte for byte.
#include <array>
#include <charconv>

#include "server/beast_exchange.h"
#include "server/path_escape.h"
#include "server/relay_buffers.h"
#include "server/upstream_pool.h"

namespace server::detail {
namespace {

bool IsClientForwardingField(std::string_view name) {
  return EqualFold(name, "Forwarded") || EqualFold(name, "X-Forwarded-For") ||
         EqualFold(name, "X-Forwarded-Host") || EqualFold(name, "X-Forwarded-Proto");
}

bool HasToken(const std::vector<std::string>& tokens, std::string_view token) {
  for (const std::string& t : tokens) {
    if (EqualFold(t, token)) return true;
  }
  return false;
}

bool ParseHostPort(const std::string& text, tcp::endpoint& endpoint) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  int port = -1;
  const char* first = text.data() + colon + 1;
  const char* last = text.data() + text.size();
  const auto [end, error] = std::from_chars(first, last, port);
  if (error != std::errc() || end != last || port <= 0 || port > 65535) return false;
  beast::error_code ec;
  const auto address = asio::ip::make_address_v4(text.substr(0, colon), ec);
  if (ec) return false;
  endpoint = tcp::endpoint(address, static_cast<unsigned short>(port));
  return true;
}

std::string ChunkHead(size_t size) {
  char digits[32];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, size, 16);
  return std::string(digits, end) + "\r\n";
}

// What a head (the upstream's request, the client's answer) usually fits
// in: made once, not grown field by field.
constexpr size_t kHeadRoom = 1024;

class ProxyExchange : public std::enable_shared_from_this<ProxyExchange> {
 public:
  ProxyExchange(ClientSide client, const Request& request, ProxyOrder order, std::function<void(ProxyOutcome)> done)
      : client_(std::move(client)),
        request_(request),
        order_(std::move(order)),
        done_(std::move(done)),
        buffers_(client_.relay_buffers) {}

  void Start() {
    const std::vector<std::string> tokens = ConnectionTokens(request_.header);
    if (HasToken(tokens, "upgrade") && request_.header.Has("Upgrade")) upgrade_ = request_.header.Get("Upgrade");
    // Requests that may be sent again when a kept connection turns out to
    // have been closed by the upstream meanwhile (no body, nothing changed
    // by them) go over kept connections; the others get a connection of
    // their own.
    reusable_ = client_.pool != nullptr && upgrade_.empty() && client_.parser->is_done() &&
                (request_.method == "GET" || request_.method == "HEAD" || request_.method == "OPTIONS");
    const bool expects_continue = EqualFold(request_.header.Get("Expect"), "100-continue");

    OutgoingRequest out;
    // The client's fields, and room for those the order adds (the
    // forwarding ones).
    out.header.Reserve(request_.header.Fields().size() + 8);
    out.method = request_.method;
    out.path = request_.path;
    out.raw_query = request_.raw_query;
    out.host = request_.host;
    for (const auto& [name, value] : request_.header.Fields()) {
      if (IsHopByHop(name, tokens) || IsClientForwardingField(name)) continue;
      // This side answers the client's "100 Continue" itself (below).
      if (expects_continue && EqualFold(name, "Expect")) continue;
      out.header.Add(name, value);
    }
    if (order_.rewrite) order_.rewrite(request_, out);
    if (!upgrade_.empty()) {
      out.header.Set("Connection", "Upgrade");
      out.header.Set("Upgrade", upgrade_);
    } else if (!reusable_) {
      // This exchange's upstream connection is closed after the response:
      // saying so lets the upstream end it at once instead of waiting for
      // a next request.
      out.header.Set("Connection", "close");
    }
    if (!ParseHostPort(out.url_host, endpoint_)) return Fail("invalid upstream address \"" + out.url_host + "\"");

    ClientParser& parser = *client_.parser;
    if (!parser.is_done()) {
      if (parser.chunked()) {
        chunked_up_ = true;
        out.header.Set("Transfer-Encoding", "chunked");
      } else if (parser.content_length()) {
        out.header.Set("Content-Length", std::to_string(*parser.content_length()));
      }
    }
    out.header.Del("Host");
    head_.reserve(kHeadRoom);
    head_ = out.method;
    head_ += ' ';
    head_ += EscapePath(out.path);
    if (!out.raw_query.empty()) {
      head_ += '?';
      head_ += out.raw_query;
    }
    head_ += " HTTP/1.1\r\nHost: ";
    head_ += out.host;
    head_ += "\r\n";
    for (const auto& [name, value] : out.header.Fields()) {
      head_ += name;
      head_ += ": ";
      head_ += value;
      head_ += "\r\n";
    }
    head_ += "\r\n";
    upstream_address_ = out.url_host;

    // An HTTP/1.0 client knows no interim answers: its expectation is
    // ignored (it sends its body all the same).
    if (expects_continue && request_.version == 11 && !parser.is_done()) {
      continue_ = "HTTP/1.1 100 Continue\r\n\r\n";
      client_.stream->expires_at(client_.write_deadline);
      asio::async_write(*client_.stream, asio::buffer(continue_),
                        [self = shared_from_this()](beast::error_code ec, size_t) {
                          if (ec) return self->Fail(ec.message());
                          self->Connect();
                        });
      return;
    }
    Connect();
  }

 private:
  void Connect() {
    if (reusable_ && (upstream_ = client_.pool->Take(endpoint_))) {
      reused_ = true;
      return SendHead();
    }
    reused_ = false;
    upstream_ = std::make_shared<Stream>(client_.stream->get_executor());
    upstream_->expires_at(client_.write_deadline);
    upstream_->async_connect(endpoint_, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return self->Fail("dial tcp " + self->upstream_address_ + ": " + ec.message());
      beast::error_code ignored;
      self->upstream_->socket().set_option(tcp::no_delay(true), ignored);
      self->upstream_->socket().non_blocking(true, ignored);  // for WriteNow
      self->SendHead();
    });
  }

  void SendHead() {
    upstream_->expires_at(client_.write_deadline);
    WriteNow(*upstream_, asio::buffer(head_), [self = shared_from_this()](beast::error_code ec) {
      if (ec) return self->RetryOrFail(ec);
      self->RelayRequestBody();
    });
  }

  // A kept connection that the upstream closed while it waited fails
  // before any answer: the request (one that may be sent again) goes once
  // more over a new connection.
  void RetryOrFail(beast::error_code ec, const std::string& context = {}) {
    const bool closed_by_upstream = ec == http::error::end_of_stream || ec == asio::error::eof ||
                                    ec == asio::error::connection_reset || ec == asio::error::broken_pipe;
    if (reused_ && closed_by_upstream && buffers_->upstream.size() == 0) {
      CloseUpstream();
      reusable_ = false;  // the new connection is not taken from the pool
      return Connect();
    }
    Fail(context + ec.message());
  }

  void CloseUpstream() {
    if (!upstream_) return;
    beast::error_code ignored;
    upstream_->socket().shutdown(tcp::socket::shutdown_both, ignored);
    upstream_->close();
  }

  void RelayRequestBody() {
    ClientParser& parser = *client_.parser;
    if (parser.is_done()) {
      if (!chunked_up_) return ReadResponseHead();
      chunked_up_ = false;
      asio::async_write(*upstream_, asio::buffer(std::string_view("0\r\n\r\n")),
                        [self = shared_from_this()](beast::error_code ec, size_t) {
                          if (ec) return self->Fail(ec.message());
                          self->ReadResponseHead();
                        });
      return;
    }
    parser.get().body().data = buffers_->piece.data();
    parser.get().body().size = buffers_->piece.size();
    if (client_.buffer->capacity() < RelayBuffers::kPiece) client_.buffer->reserve(RelayBuffers::kPiece);
    client_.stream->expires_at(std::min(client_.read_deadline, client_.write_deadline));
    // What has arrived is passed on at once: a slow sender's body flows
    // through as it comes instead of waiting for a full piece.
    http::async_read_some(*client_.stream, *client_.buffer, parser, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec == http::error::need_buffer) ec = {};
      if (ec) return self->Fail("reading the request body: " + ec.message());
      const size_t got = self->buffers_->piece.size() - self->client_.parser->get().body().size;
      self->WritePiece(*self->upstream_, self->chunked_up_, got, [self](beast::error_code ec) {
        if (ec) return self->Fail(ec.message());
        self->RelayRequestBody();
      });
    });
  }

  // Writes `prefix` (a response head still to go, or nothing) and the first
  // `size` bytes of the piece buffer, as a chunk when `chunked`; no chunk for
  // an empty piece (an empty chunk would end the body).
  template <class Then>
  void WritePiece(Stream& to, bool chunked, size_t size, Then then, std::string_view prefix = {}) {
    if (size == 0 && prefix.empty()) return then(beast::error_code());
    to.expires_at(client_.write_deadline);
    chunk_head_ = chunked && size != 0 ? ChunkHead(size) : std::string();
    const std::string_view chunk_end = chunked && size != 0 ? std::string_view("\r\n") : std::string_view();
    const std::array<asio::const_buffer, 4> buffers{asio::buffer(prefix), asio::buffer(chunk_head_),
                                                    asio::buffer(buffers_->piece.data(), size), asio::buffer(chunk_end)};
    WriteNow(to, buffers, [self = shared_from_this(), then](beast::error_code ec) { then(ec); });
  }

  void ReadResponseHead() {
    response_.emplace();
    response_->header_limit(static_cast<std::uint32_t>(client_.max_header_bytes));
    response_->body_limit(boost::none);
    if (request_.method == "HEAD") response_->skip(true);
    upstream_->expires_at(client_.write_deadline);
    http::async_read_header(*upstream_, buffers_->upstream, *response_,
                            [self = shared_from_this()](beast::error_code ec, size_t) { self->OnResponseHead(ec); });
  }

  void OnResponseHead(beast::error_code ec) {
    if (ec) return RetryOrFail(ec, "reading the response: ");
    reused_ = false;  // an answer came: nothing is sent again from here
    const auto& message = response_->get();
    const int status = static_cast<int>(message.result_int());
    if (status / 100 == 1 && status != 101) return ReadResponseHead();  // interim answers stay here

    // The fields go to the client as they came, but for the hop-by-hop
    // ones.
    const std::vector<std::string> tokens = ConnectionTokens(message);
    if (status == 101) {
      Header header;
      for (const auto& field : message) {
        if (!IsHopByHop(field.name_string(), tokens)) header.Add(field.name_string(), field.value());
      }
      const std::string accepted(message[http::field::upgrade]);
      if (upgrade_.empty()) return Fail("upstream switched protocols without being asked");
      if (!EqualFold(accepted, upgrade_)) {
        return Fail("upstream tried to switch protocol \"" + accepted + "\" when \"" + upgrade_ + "\" was requested");
      }
      header.Set("Connection", "Upgrade");
      header.Set("Upgrade", accepted);
      client_head_ = ResponseHead(status, header, request_.version);
      client_.stream->expires_at(client_.write_deadline);
      asio::async_write(*client_.stream, asio::buffer(client_head_),
                        [self = shared_from_this()](beast::error_code ec, size_t) {
                          if (ec) return self->Abort();
                          self->Tunnel();
                        });
      return;
    }

    const bool no_body = request_.method == "HEAD" || status == 204 || status == 304;
    if (!no_body && !TransferCodingIsChunkedOrNone(message)) {
      return Fail("unsupported transfer encoding \"" + std::string(message[http::field::transfer_encoding]) + "\"");
    }
    // The body's framing as the client is told it. The length the body is
    // read by is the one the client is told (at the place of the first
    // Content-Length, or at the end), even when the upstream listed the
    // field among its hop-by-hop ones. Without a length, an HTTP/1.1 client
    // gets the body chunked, an HTTP/1.0 one until the connection ends.
    bool framed = true;
    std::optional<std::string> length;
    bool drop_length = false;
    if (!no_body && response_->content_length()) {
      length = std::to_string(*response_->content_length());
    } else if (!no_body) {
      drop_length = true;
      chunked_down_ = request_.version == 11;
      framed = chunked_down_;
    }
    keep_alive_ = client_.parser->get().keep_alive() && client_.parser->is_done() && framed;

    // Written straight from the parsed message: each field is copied once.
    client_head_.reserve(kHeadRoom);
    HeadWriter head(client_head_);
    head.StatusLine(status, request_.version, message.reason());
    bool length_written = false;
    for (const auto& field : message) {
      if (IsHopByHop(field.name_string(), tokens)) continue;
      if (field.name() == http::field::content_length && (drop_length || length)) {
        if (drop_length || length_written) continue;
        head.Field(field.name_string(), *length);
        length_written = true;
        continue;
      }
      head.Field(field.name_string(), field.value());
    }
    if (length && !length_written) head.Field("Content-Length", *length);
    if (chunked_down_) head.Field("Transfer-Encoding", "chunked");
    const std::string_view connection = ConnectionValue(keep_alive_, request_.version);
    if (!connection.empty()) head.Field("Connection", connection);
    head.End();
    started_ = true;
    if (!no_body && buffers_->upstream.size() != 0) {
      // The body's first bytes came with the head: both go out in one write.
      head_pending_ = true;
      return RelayResponseBody();
    }
    client_.stream->expires_at(client_.write_deadline);
    WriteNow(*client_.stream, asio::buffer(client_head_), [self = shared_from_this()](beast::error_code ec) {
      if (ec) return self->Abort();
      self->RelayResponseBody();
    });
  }

  void RelayResponseBody() {
    if (response_->is_done()) {
      if (head_pending_) head_pending_ = false;
      else client_head_.clear();
      if (!chunked_down_ && client_head_.empty()) return Finish();
      if (chunked_down_) client_head_ += "0\r\n\r\n";
      chunked_down_ = false;
      client_.stream->expires_at(client_.write_deadline);
      WriteNow(*client_.stream, asio::buffer(client_head_), [self = shared_from_this()](beast::error_code ec) {
        if (ec) return self->Abort();
        self->Finish();
      });
      return;
    }
    response_->get().body().data = buffers_->piece.data();
    response_->get().body().size = buffers_->piece.size();
    if (buffers_->upstream.size() != 0) {
      // Bytes of the body that came with the last read are parsed here and
      // passed on at once: the read below would find them too, but only
      // after a round through the loop behind every other connection's
      // ready work.
      beast::error_code ec;
      buffers_->upstream.consume(response_->put(buffers_->upstream.data(), ec));
      if (ec == http::error::need_buffer) ec = {};
      const size_t got = buffers_->piece.size() - response_->get().body().size;
      if (ec && ec != http::error::need_more) return SendPiece(got, ec);
      if (got != 0 || response_->is_done()) return SendPiece(got, {});
    }
    upstream_->expires_at(client_.write_deadline);
    // As it arrives: a response that streams (events, a long download)
    // reaches the client piece by piece, not a full piece later.
    http::async_read_some(*upstream_, buffers_->upstream, *response_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec == http::error::need_buffer) ec = {};
      self->SendPiece(self->buffers_->piece.size() - self->response_->get().body().size, ec);
    });
  }

  // Passes the `got` bytes of the piece (and the head when it is still to
  // go) to the client. When the upstream `failed` mid-body, what did arrive
  // is passed on and the connection ended, so that the client cannot take
  // it as whole; when nothing of the answer has left yet (its head waits
  // for the body's first bytes), the client gets the error answer instead.
  void SendPiece(size_t got, beast::error_code failed) {
    if (failed && head_pending_ && got == 0) {
      head_pending_ = false;
      started_ = false;
      return Fail("reading the response body: " + failed.message());
    }
    std::string_view head;
    if (head_pending_) {
      head = client_head_;
      head_pending_ = false;
    }
    WritePiece(
        *client_.stream, chunked_down_, got,
        [self = shared_from_this(), failed = !!failed](beast::error_code ec) {
          if (ec || failed) return self->Abort();
          self->RelayResponseBody();
        },
        head);
  }

  // ---- upgraded connections

  void Tunnel() {
    client_.stream->expires_never();
    upstream_->expires_never();
    pumps_ = 2;
    // Bytes that arrived behind the heads belong to the other side.
    StartPump(true, beast::buffers_to_string(buffers_->upstream.data()));
    StartPump(false, beast::buffers_to_string(client_.buffer->data()));
    client_.buffer->consume(client_.buffer->size());
    // The pumps have buffers of their own for as long as the tunnel lasts.
    buffers_.Release();
  }

  struct Pump {
    std::array<char, 16 * 1024> buffer;
    std::string early;
  };

  void StartPump(bool downstream, std::string early) {
    auto pump = std::make_shared<Pump>();
    pump->early = std::move(early);
    if (pump->early.empty()) return PumpRead(downstream, pump);
    Stream& to = downstream ? *client_.stream : *upstream_;
    asio::async_write(to, asio::buffer(pump->early),
                      [self = shared_from_this(), downstream, pump](beast::error_code ec, size_t) {
                        if (ec) return self->PumpEnded();
                        self->PumpRead(downstream, pump);
                      });
  }

  void PumpRead(bool downstream, const std::shared_ptr<Pump>& pump) {
    Stream& from = downstream ? *upstream_ : *client_.stream;
    from.async_read_some(asio::buffer(pump->buffer),
                         [self = shared_from_this(), downstream, pump](beast::error_code ec, size_t size) {
                           if (ec) return self->PumpEnded();
                           Stream& to = downstream ? *self->client_.stream : *self->upstream_;
                           asio::async_write(to, asio::buffer(pump->buffer.data(), size),
                                             [self, downstream, pump](beast::error_code ec, size_t) {
                                               if (ec) return self->PumpEnded();
                                               self->PumpRead(downstream, pump);
                                             });
                         });
  }

  // Either side's end ends both: close them, and report once both pumps
  // have stopped.
  void PumpEnded() {
    CloseUpstream();
    beast::error_code ignored;
    client_.stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
    client_.stream->close();
    if (--pumps_ == 0) Report(ProxyOutcome{std::nullopt, false});
  }

  // ---- endings

  void Finish() {
    // A connection whose answer ended cleanly, with nothing behind it,
    // can carry the next request to the same device.
    if (reusable_ && response_->is_done() && response_->keep_alive() && buffers_->upstream.size() == 0 &&
        upstream_->socket().is_open()) {
      client_.pool->Give(endpoint_, std::move(upstream_));
    } else {
      CloseUpstream();
    }
    Report(ProxyOutcome{std::nullopt, keep_alive_});
  }

  // Before the response began: the error handler answers.
  void Fail(const std::string& error) {
    CloseUpstream();
    if (started_) return Abort();
    Response response;
    if (order_.on_error) {
      response = order_.on_error(error);
    } else {
      response.status = 502;
    }
    const bool keep = client_.parser->get().keep_alive() && client_.parser->is_done();
    Report(ProxyOutcome{std::move(response), keep});
  }

  // After the response began: nothing can be said any more but the end of
  // the connection.
  void Abort() {
    CloseUpstream();
    Report(ProxyOutcome{std::nullopt, false});
  }

  void Report(ProxyOutcome outcome) {
    if (!done_) return;
    auto done = std::move(done_);
    done_ = nullptr;
    done(std::move(outcome));
  }

  ClientSide client_;
  const Request& request_;
  ProxyOrder order_;
  std::function<void(ProxyOutcome)> done_;
  // The upstream connection: new, or kept from an earlier exchange (the
  // pool holds it between exchanges).
  std::shared_ptr<Stream> upstream_;
  tcp::endpoint endpoint_;
  std::string upstream_address_;
  std::string upgrade_;
  std::string head_;
  std::string continue_;
  std::string client_head_;
  std::string chunk_head_;
  std::optional<UpstreamParser> response_;
  // The upstream's read buffer and the body piece, for this exchange only.
  RelayBuffersLease buffers_;
  bool chunked_up_ = false;
  bool chunked_down_ = false;
  bool keep_alive_ = false;
  bool started_ = false;
  bool reusable_ = false;  // the connection may come from and go back to the pool
  bool reused_ = false;    // it came from the pool and has not answered yet
  // The client's head waits in client_head_ to go out with the first piece.
  bool head_pending_ = false;
  int pumps_ = 0;
};

}  // namespace

void RunProxy(ClientSide client, const Request& request, ProxyOrder order, std::function<void(ProxyOutcome)> done) {
  std::make_shared<ProxyExchange>(std::move(client), request, std::move(order), std::move(done))->Start();
}

}  // namespace server::detail
