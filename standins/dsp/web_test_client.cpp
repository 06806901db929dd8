// Gives tests a blocking client for a server on the IPv4 loopback address. It covers one-shot HTTP
// requests, raw byte exchanges, WebSocket links, idle connections, port reservation and a
// self-signed certificate writer. Each network step is started asynchronously on a private
// io_context and driven by RunFor, which waits up to a deadline and closes the socket on timeout,
// so calls return instead of hanging. Plain and TLS variants share one templated path: MakeStream
// picks the stream, and Connect adds the TLS handshake only for TlsStream.
#define BOOST_BEAST_USE_STD_STRING_VIEW 1
#include "web_test_client.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cctype>
#include <cstdio>
#include <vector>

namespace webtest {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// Fixed wait for connect, handshake, write and the HTTP read; Receive and RawExchange reads take
// the caller's deadline instead.
constexpr auto kDeadline = std::chrono::seconds(10);

// Runs the operation that `start` begins until it completes or `deadline`
// passes; on the deadline `cancel` cuts it and false is returned.
template <class Start, class Cancel>
bool RunFor(asio::io_context& io, std::chrono::milliseconds deadline, Start start, Cancel cancel,
            beast::error_code* result) {
  // Tells completion apart from timeout, since a successful operation leaves the error code clear
  // either way.
  bool done = false;
  start([&](beast::error_code ec, auto&&...) {
    *result = ec;
    done = true;
  });
  // An io_context that ran out of work stays stopped, and run_for would return at once without
  // this restart.
  io.restart();
  io.run_for(deadline);
  if (!done) {
    // After the close, the pending operation completes with an error, and run() drains that
    // handler. Its lambda refers to this frame's locals, so it must finish before returning.
    cancel();
    io.restart();
    io.run();
    return false;
  }
  // True only when the operation finished in time and without error.
  return !*result;
}

// Built once on first use and shared by every TLS stream; static local initialisation is
// thread-safe in C++11.
ssl::context& ClientContext() {
  static ssl::context context = [] {
    ssl::context c(ssl::context::tls_client);
    // No verification, so the tests' self-signed certificates are accepted.
    c.set_verify_mode(ssl::verify_none);
    return c;
  }();
  return context;
}

// Declared only; PlainStream and TlsStream are the two usable specialisations.
template <class Stream>
Stream MakeStream(asio::io_context& io);
template <>
PlainStream MakeStream<PlainStream>(asio::io_context& io) {
  return PlainStream(io);
}
template <>
TlsStream MakeStream<TlsStream>(asio::io_context& io) {
  return TlsStream(io, ClientContext());
}

// Connects (and shakes hands over TLS) within the deadline.
template <class Stream>
bool Connect(asio::io_context& io, Stream& stream, int port) {
  beast::error_code ec;
  // The port must lie in 0..65535, because it is narrowed to unsigned short.
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
  // For both stream types this is the tcp_stream, so connect and close work the same way.
  auto& lowest = beast::get_lowest_layer(stream);
  if (!RunFor(io, kDeadline, [&](auto handler) { lowest.async_connect(endpoint, handler); },
              [&] { lowest.close(); }, &ec)) {
    return false;
  }
  // The handshake branch is discarded for PlainStream, which has no async_handshake.
  if constexpr (std::is_same_v<Stream, TlsStream>) {
    if (!RunFor(io, kDeadline, [&](auto handler) { stream.async_handshake(ssl::stream_base::client, handler); },
                [&] { lowest.close(); }, &ec)) {
      return false;
    }
  }
  return true;
}

template <class Stream>
std::optional<Reply> HttpOver(int port, const std::string& method, const std::string& target,
                              const std::string& body, const std::string& cookie) {
  asio::io_context io;
  Stream stream = MakeStream<Stream>(io);
  if (!Connect(io, stream, port)) return std::nullopt;
  // The GET verb is a placeholder; method_string below sends whatever method text is given, over
  // HTTP/1.1 (11).
  http::request<http::string_body> request(http::verb::get, target, 11);
  request.method_string(method);
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  if (!cookie.empty()) request.set(http::field::cookie, cookie);
  if (!body.empty()) request.set(http::field::content_type, "application/json");
  request.body() = body;
  request.prepare_payload();
  // Adds Connection: close, so each call carries exactly one request.
  request.keep_alive(false);
  beast::error_code ec;
  auto& lowest = beast::get_lowest_layer(stream);
  if (!RunFor(io, kDeadline, [&](auto handler) { http::async_write(stream, request, handler); },
              [&] { lowest.close(); }, &ec)) {
    return std::nullopt;
  }
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // A HEAD reply announces a length but carries no body. Without skip, the read would wait for
  // those bytes until the deadline.
  parser.skip(method == "HEAD");
  if (!RunFor(io, kDeadline, [&](auto handler) { http::async_read(stream, buffer, parser, handler); },
              [&] { lowest.close(); }, &ec)) {
    return std::nullopt;
  }
  const auto& response = parser.get();
  Reply reply{static_cast<int>(response.result_int()), response.body(), {}};
  for (const auto& field : response) {
    std::string name(field.name_string());
    // Names are lowered so lookups ignore case; for example, Content-Type is stored as
    // content-type.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A repeated field keeps only its last value; for example, of two Set-Cookie fields, the
    // second remains.
    reply.fields[name] = std::string(field.value());
  }
  return reply;
}

template <class Stream>
class LinkOver : public Link {
 public:
  // io_ is declared before ws_, so it exists when the stream is built from it.
  LinkOver() : ws_(MakeStream<Stream>(io_)) {}

  bool Open(int port, const std::string& cookie, const std::string& path,
            const std::map<std::string, std::string>& fields = {}, const std::string& host = {}) {
    if (!Connect(io_, ws_.next_layer(), port)) return false;
    // The decorator is kept by the stream and called during the handshake, so cookie and fields
    // are captured by copy.
    ws_.set_option(websocket::stream_base::decorator([cookie, fields](websocket::request_type& request) {
      if (!cookie.empty()) request.set(http::field::cookie, cookie);
      for (const auto& [name, value] : fields) request.set(name, value);
    }));
    // Zero removes the limit on incoming message size.
    ws_.read_message_max(0);
    beast::error_code ec;
    const std::string host_field = host.empty() ? "127.0.0.1:" + std::to_string(port) : host;
    return RunFor(io_, kDeadline, [&](auto handler) { ws_.async_handshake(host_field, path, handler); },
                  [&] { beast::get_lowest_layer(ws_).close(); }, &ec);
  }

  bool Send(const std::string& message, bool binary) override {
    // The text or binary mode applies to later writes, so it is set on every send.
    ws_.binary(binary);
    beast::error_code ec;
    return RunFor(io_, kDeadline, [&](auto handler) { ws_.async_write(asio::buffer(message), handler); },
                  [&] { beast::get_lowest_layer(ws_).close(); }, &ec);
  }

  // A timeout closes the socket, so the link cannot be used after Receive returns nullopt for that
  // reason. A closing server also yields nullopt.
  std::optional<std::string> Receive(std::chrono::milliseconds deadline) override {
    beast::flat_buffer buffer;
    beast::error_code ec;
    if (!RunFor(io_, deadline, [&](auto handler) { ws_.async_read(buffer, handler); },
                [&] { beast::get_lowest_layer(ws_).close(); }, &ec)) {
      return std::nullopt;
    }
    return beast::buffers_to_string(buffer.data());
  }

 private:
  asio::io_context io_;
  websocket::stream<Stream> ws_;
};

}  // namespace

std::optional<Reply> Http(int port, const std::string& method, const std::string& target, const std::string& body,
                          const std::string& cookie, bool tls) {
  return tls ? HttpOver<TlsStream>(port, method, target, body, cookie)
             : HttpOver<PlainStream>(port, method, target, body, cookie);
}

// No HTTP framing at all: the bytes go out as given, and the reply is gathered chunk by chunk.
std::string RawExchange(int port, const std::string& bytes, std::chrono::milliseconds deadline) {
  asio::io_context io;
  PlainStream stream(io);
  if (!Connect(io, stream, port)) return {};
  beast::error_code ec;
  if (!RunFor(io, kDeadline, [&](auto handler) { asio::async_write(stream, asio::buffer(bytes), handler); },
              [&] { stream.close(); }, &ec)) {
    return {};
  }
  std::string received;
  char chunk[4096];
  for (;;) {
    size_t got = 0;
    const bool ok = RunFor(
        io, deadline,
        [&](auto handler) {
          // RunFor's completion keeps only the error code, so this wrapper records the byte count
          // before passing the error on.
          stream.async_read_some(asio::buffer(chunk), [&, handler](beast::error_code e, size_t n) mutable {
            got = n;
            handler(e);
          });
        },
        [&] { stream.close(); }, &ec);
    // Bytes are appended before the error check, because a read ending in an error may still
    // report bytes. Each chunk starts a fresh deadline, so a steady trickle keeps the loop going.
    received.append(chunk, got);
    if (!ok) break;
  }
  return received;
}

std::unique_ptr<Link> OpenLink(int port, const std::string& cookie, bool tls, const std::string& path) {
  if (tls) {
    auto link = std::make_unique<LinkOver<TlsStream>>();
    if (!link->Open(port, cookie, path)) return nullptr;
    return link;
  }
  auto link = std::make_unique<LinkOver<PlainStream>>();
  if (!link->Open(port, cookie, path)) return nullptr;
  return link;
}

std::unique_ptr<Link> OpenLinkWith(int port, const std::string& path, const std::map<std::string, std::string>& fields,
                                   const std::string& host) {
  // Always plain TCP, and sends no cookie.
  auto link = std::make_unique<LinkOver<PlainStream>>();
  if (!link->Open(port, {}, path, fields, host)) return nullptr;
  return link;
}

struct IdleConnections::State {
  asio::io_context io;
  // Declared after io, so the sockets are destroyed first.
  std::vector<tcp::socket> sockets;
};

IdleConnections::IdleConnections(int port, int count, const std::string& partial_request)
    : state_(std::make_unique<State>()) {
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
  for (int i = 0; i < count; ++i) {
    tcp::socket socket(state_->io);
    beast::error_code ec;
    socket.connect(endpoint, ec);  // loopback: done at once or refused
    if (!ec && !partial_request.empty()) asio::write(socket, asio::buffer(partial_request), ec);
    // Refused connections and failed writes are skipped without counting, so Opened() can be less
    // than count.
    if (ec) continue;
    state_->sockets.push_back(std::move(socket));
    ++opened_;
  }
}
// Defined here, where State is complete; destruction closes every held socket.
IdleConnections::~IdleConnections() = default;

struct TakenPort::State {
  asio::io_context io;
  // Port 0 lets the system pick a free port, and the acceptor keeps it bound and listening.
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
};

// port_ is declared after state_, so the acceptor already exists when its port is read.
TakenPort::TakenPort() : state_(std::make_unique<State>()), port_(state_->acceptor.local_endpoint().port()) {}
TakenPort::~TakenPort() = default;

// The temporary releases the port at the end of this expression, so another process may take it
// before the caller uses it.
int FreePort() { return TakenPort().Port(); }

bool WriteSelfSignedCertificate(const std::filesystem::path& certificate, const std::filesystem::path& key) {
  EVP_PKEY* pkey = EVP_EC_gen("P-256");
  X509* x509 = X509_new();
  bool ok = pkey != nullptr && x509 != nullptr;
  if (ok) {
    ASN1_INTEGER_set(X509_get_serialNumber(x509), 1);
    // Valid from one minute ago, to allow for clock skew, until 24 hours ahead.
    X509_gmtime_adj(X509_getm_notBefore(x509), -60);
    X509_gmtime_adj(X509_getm_notAfter(x509), 24 * 3600);
    X509_set_pubkey(x509, pkey);
    X509_NAME* name = X509_get_subject_name(x509);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                               -1, 0);
    // Issuer equals subject, and the certificate is signed below with its own key, which makes it
    // self-signed.
    X509_set_issuer_name(x509, name);
    ok = X509_sign(x509, pkey, EVP_sha256()) > 0;
  }
  if (ok) {
    FILE* out = std::fopen(certificate.c_str(), "wb");
    ok = out != nullptr && PEM_write_X509(out, x509) == 1;
    if (out != nullptr) std::fclose(out);
  }
  if (ok) {
    FILE* out = std::fopen(key.c_str(), "wb");
    // The key is written unencrypted, because no cipher is given.
    ok = out != nullptr && PEM_write_PrivateKey(out, pkey, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (out != nullptr) std::fclose(out);
  }
  // Both free functions accept null, so this cleanup runs on every path.
  X509_free(x509);
  EVP_PKEY_free(pkey);
  return ok;
}

}  // namespace webtest
