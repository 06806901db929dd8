#pragma once
// Internal to the server's source files (http_server.cpp, reverse_proxy.cpp
// and websocket_session.cpp): the pieces of a client connection that the
// reverse proxy and the WebSocket endpoints work with. Nothing else includes
// this header.
#define BOOST_BEAST_USE_STD_STRING_VIEW 1
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "server/context.h"
#include "server/request.h"
#include "server/websocket.h"

namespace server::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
// Every connection's operations run on its loop's io_context; naming its
// executor type (rather than the type-erased default) spares each handler
// a type-erased executor's copies and calls.
using Executor = asio::io_context::executor_type;
using Stream = beast::basic_stream<tcp, Executor, beast::unlimited_rate_policy>;
using Socket = Stream::socket_type;
// Beast's parser, except that a field whose name or value is longer than a
// parsed message can hold (Beast throws for those, from inside the read)
// fails the read with the header limit's error, as a header too large does.
template <bool isRequest>
class FieldLimitedParser : public http::parser<isRequest, http::buffer_body> {
 public:
  using http::parser<isRequest, http::buffer_body>::parser;

 private:
  // Beast keeps a field's name and value with 16-bit offsets, each with two
  // bytes of its own.
  static constexpr size_t kMaxFieldPart = 0xFFFF - 2;

  void on_field_impl(http::field name, beast::string_view name_string, beast::string_view value,
                     beast::error_code& ec) override {
    if (name_string.size() > kMaxFieldPart || value.size() > kMaxFieldPart) {
      ec = http::error::header_limit;
      return;
    }
    this->get().insert(name, name_string, value);
  }
};
using ClientParser = FieldLimitedParser<true>;
using UpstreamParser = FieldLimitedParser<false>;

// The client's side of one exchange, owned by the connection; `owner` keeps
// it alive while the proxy works.
struct ClientSide {
  std::shared_ptr<void> owner;
  Stream* stream = nullptr;
  beast::flat_buffer* buffer = nullptr;
  ClientParser* parser = nullptr;
  Clock::time_point read_deadline;   // for the request body
  Clock::time_point write_deadline;  // for everything of the exchange
  size_t max_header_bytes = 1 << 20;
  // The connection's loop's kept upstream connections; null: none are kept.
  class UpstreamPool* pool = nullptr;
  // The connection's loop's relay buffers; null: each exchange has its own.
  class RelayBufferPool* relay_buffers = nullptr;
};

struct ProxyOutcome {
  // The answer to write when the upstream failed before its response began.
  std::optional<Response> error_response;
  // Whether the client's connection may carry another request.
  bool keep_alive = false;
};

// Writes `buffers` to `stream`. What the socket takes at once is written
// here, without a round through the loop: an answer that fits the socket's
// buffer goes out now, not behind every other connection's ready work. The
// rest, if any, is written asynchronously (held to the stream's expiry).
// `then(error)` runs once: from here when everything went at once or the
// write failed at once, else from the loop. Writing at once needs the socket
// in non-blocking mode; a socket in blocking mode is written asynchronously
// only. The memory `buffers` refers to must live until `then` runs.
template <class Buffers, class Then>
void WriteNow(Stream& stream, const Buffers& buffers, Then then) {
  beast::error_code ec;
  size_t written = 0;
  if (stream.socket().non_blocking()) written = stream.socket().write_some(buffers, ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) {
    ec = {};
    written = 0;
  }
  if (ec || written == beast::buffer_bytes(buffers)) return then(ec);
  beast::buffers_suffix<Buffers> rest(buffers);
  rest.consume(written);
  asio::async_write(stream, rest, [then = std::move(then)](beast::error_code ec, size_t) mutable { then(ec); });
}

// Forwards the request to the upstream that `order` names, streams the
// bodies and, for an upgrade the upstream accepts, joins the two
// connections until either ends. Calls `done` once, on the connection's
// thread.
void RunProxy(ClientSide client, const Request& request, ProxyOrder order,
              std::function<void(ProxyOutcome)> done);

// Completes the WebSocket handshake of `request` on `stream` (bytes already
// read behind the request's header are in `buffer`) and runs the order's
// connection until either side ends it. The connection's lifetime is its
// own from here on.
void RunWebSocket(Stream stream, beast::flat_buffer buffer, const ClientParser::value_type& request,
                  WebSocketOrder order);

// Whether a message's transfer coding is none or chunked alone: the only
// one that the server undoes, and so the only one a body can be passed on
// with unchanged.
bool TransferCodingIsChunkedOrNone(const http::fields& fields);

// The header block of a response: status line, fields, empty line.
std::string ResponseHead(int status, const Header& header, int version);

// Writes a response's header block into a string, field by field, without
// a Header in between: status line, fields, a Date field when none was
// written, empty line. Reuses the string's memory.
class HeadWriter {
 public:
  explicit HeadWriter(std::string& head) : head_(head) {}
  // Clears the string first. The reason is the one this server knows for
  // the status; `reason` stands in for a status it has no name for (a
  // device's own code keeps the device's words).
  void StatusLine(int status, int version, std::string_view reason = {});
  void Field(std::string_view name, std::string_view value);
  void End();

 private:
  std::string& head_;
  bool has_date_ = false;
};

// The value of the "Connection" field an answer states for its connection:
// "close" when it ends after the answer; "keep-alive" when an HTTP/1.0
// client's connection is kept (an HTTP/1.0 answer without it tells the
// client that the connection ends, and a client that then reads to the end
// waits until the server gives up on it); none for a kept HTTP/1.1 one.
std::string_view ConnectionValue(bool keep_alive, int version);

// Whether a field is hop-by-hop (it describes one connection, not the
// message), including the fields that the "Connection" field names.
// `connection_tokens` comes from ConnectionTokens: the names listed, sorted
// without regard to letter case and each once, so that a message with a
// long list and many fields costs a lookup per field, not list times fields.
bool IsHopByHop(std::string_view name, const std::vector<std::string>& connection_tokens);
std::vector<std::string> ConnectionTokens(const Header& header);
std::vector<std::string> ConnectionTokens(const http::fields& fields);

}  // namespace server::detail
