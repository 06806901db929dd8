// The manager's web server in this process, reached over real connections:
// its routes, the Host check, the limits, and the device proxy against an
// upstream that records what arrives.
#include "vdm/web_server.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "common/logging/captured_log.h"
#include "platform/event_log.h"
#include "platform/process.h"
#include "platform/process_runner.h"
#include "vdm/site_archive.h"
#include "vdm/web_templates.h"
#include "web_test_client.h"

namespace vdm {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

// An upstream server that records every request (head and Content-Length
// body) and answers each with `reply`, then closes the connection.
class RecordingUpstream {
 public:
  explicit RecordingUpstream(std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
      : reply_(std::move(reply)), acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    Accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~RecordingUpstream() {
    io_.stop();
    thread_.join();
  }
  int Port() const { return acceptor_.local_endpoint().port(); }
  // The next recorded request (head and body), or nothing within 10 s.
  std::optional<std::string> Next() {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, 10s, [&] { return !requests_.empty(); })) return std::nullopt;
    std::string request = requests_.front();
    requests_.erase(requests_.begin());
    return request;
  }
  size_t Count() {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }

 private:
  struct Connection {
    explicit Connection(asio::io_context& io) : socket(io) {}
    tcp::socket socket;
    asio::streambuf buffer;
    std::string head;
  };
  void Accept() {
    auto connection = std::make_shared<Connection>(io_);
    acceptor_.async_accept(connection->socket, [this, connection](boost::system::error_code ec) {
      if (ec) return;
      asio::async_read_until(connection->socket, connection->buffer, "\r\n\r\n",
                             [this, connection](boost::system::error_code ec, size_t size) {
                               if (!ec) ReadBody(connection, size);
                             });
      Accept();
    });
  }
  void ReadBody(const std::shared_ptr<Connection>& connection, size_t head_size) {
    std::string all(asio::buffers_begin(connection->buffer.data()), asio::buffers_end(connection->buffer.data()));
    connection->head = all.substr(0, head_size);
    size_t length = 0;
    const auto at = connection->head.find("Content-Length: ");
    if (at != std::string::npos) length = std::stoul(connection->head.substr(at + 16));
    const size_t have = all.size() - head_size;
    const size_t missing = length > have ? length - have : 0;
    asio::async_read(connection->socket, connection->buffer, asio::transfer_exactly(missing),
                     [this, connection, head_size](boost::system::error_code ec, size_t) {
                       if (ec) return;
                       std::string request(asio::buffers_begin(connection->buffer.data()),
                                           asio::buffers_end(connection->buffer.data()));
                       {
                         std::lock_guard lock(mutex_);
                         requests_.push_back(request);
                       }
                       arrived_.notify_all();
                       asio::async_write(connection->socket, asio::buffer(reply_),
                                         [connection](boost::system::error_code, size_t) {
                                           boost::system::error_code ignored;
                                           connection->socket.shutdown(tcp::socket::shutdown_both, ignored);
                                         });
                     });
  }

  std::string reply_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> requests_;
};

// Field values of a request or response head, by lower-case name.
std::multimap<std::string, std::string> FieldsOf(const std::string& head) {
  std::multimap<std::string, std::string> fields;
  size_t start = head.find("\r\n") + 2;
  while (start < head.size()) {
    const size_t end = head.find("\r\n", start);
    if (end == std::string::npos || end == start) break;
    const std::string line = head.substr(start, end - start);
    const size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    fields.emplace(name, line.substr(line.find_first_not_of(' ', colon + 1)));
    start = end + 2;
  }
  return fields;
}

std::string RequestLine(const std::string& head) { return head.substr(0, head.find("\r\n")); }

class ManagerWebServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [listener, error] = server::Listener::Listen("127.0.0.1:0");
    ASSERT_FALSE(error) << error.Text();
    listener_ = std::move(listener);
    port_ = listener_->Port();
    host_ = "127.0.0.1:" + std::to_string(port_);
  }
  void TearDown() override {
    if (server_) server_->Close();
  }

  void Start(server::ServerOptions options = {}) {
    if (options.threads <= 0) options.threads = 2;
    AppDescription description;
    description.Title = "NORVEX Arvix (Driver Mode) - Administrator";
    DataSources sources;
    sources.Theme = "square_dark";
    sources.RefreshRate = 50;
    sources.IsElevated = true;
    sources.Processes = {{"norvex.arvix", "1.0.0.13"}, {"Alpha.lib", "2"}};
    sources.Plugins = {{"NORVEX Tidewell", "3.1"}, {"NORVEX Quillmark", "3.2"}};
    server_ = runServer(*listener_, Lookup(), description, sources, options);
  }
  DeviceLookup Lookup() {
    return [this](const std::string& key) -> std::pair<uint32_t, errors::Error> {
      std::lock_guard lock(mutex_);
      const auto found = ports_.find(key);
      if (found == ports_.end()) return {0, errors::New("device not found")};
      return {found->second, {}};
    };
  }
  void SetDevice(const std::string& key, uint32_t port) {
    std::lock_guard lock(mutex_);
    ports_[key] = port;
  }
  // A request with the given head fields, sent as raw bytes; the raw answer.
  std::string Raw(const std::string& request_line, const std::string& fields, const std::string& body = {}) {
    return webtest::RawExchange(port_, request_line + "\r\n" + fields + "Connection: close\r\n\r\n" + body, 5s);
  }
  static int StatusOf(const std::string& answer) {
    return answer.size() > 12 ? std::stoi(answer.substr(9, 3)) : 0;
  }

  std::unique_ptr<server::Listener> listener_;
  ServerHandler server_;
  int port_ = 0;
  std::string host_;
  std::mutex mutex_;
  std::map<std::string, uint32_t> ports_;
};

TEST_F(ManagerWebServerTest, ThePageTheRedirectAndTheStaticFiles) {
  Start();
  const auto page = webtest::Http(port_, "GET", "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->fields.at("content-type"), "text/html; charset=utf-8");
  // Title in the markup, escaped for HTML; TitleAbout only as a script value.
  EXPECT_NE(page->body.find("<title>NORVEX Arvix (Driver Mode) - Administrator</title>"), std::string::npos);
  EXPECT_NE(page->body.find(R"(const TitleAbout = "NORVEX Arvix (Driver Mode)\u003cbr\u003eAdministrator";)"),
            std::string::npos);
  EXPECT_NE(page->body.find(R"("InValueWarnth":-9)"), std::string::npos);  // the partial "base" was included
  EXPECT_NE(page->body.find(R"(const theme = "square_dark";)"), std::string::npos);  // and "style"
  // The About lists: upper-case processing libraries, plug-ins without "NORVEX ", sorted.
  const size_t alpha = page->body.find("ALPHA.LIB"), arvix = page->body.find("NORVEX.ARVIX");
  EXPECT_NE(alpha, std::string::npos);
  EXPECT_LT(alpha, arvix);
  const size_t quillmark = page->body.find("<li>Quillmark"), tidewell = page->body.find("<li>Tidewell");
  EXPECT_NE(quillmark, std::string::npos);
  EXPECT_LT(quillmark, tidewell);
  EXPECT_EQ(page->body.find("NORVEX Tidewell"), std::string::npos);

  const auto redirect = webtest::Http(port_, "GET", "/index.html");
  ASSERT_TRUE(redirect);
  EXPECT_EQ(redirect->status, 301);
  EXPECT_EQ(redirect->fields.at("location"), "/");

  const auto script = webtest::Http(port_, "GET", "/js/base.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  EXPECT_EQ(script->fields.at("content-type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(script->body, SiteFiles()->Open("static/js/base.js")->data);
  const auto head = webtest::Http(port_, "HEAD", "/css/round_dark.css");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->fields.at("content-length"), std::to_string(SiteFiles()->Open("static/css/round_dark.css")->data.size()));
  EXPECT_EQ(head->body, "");

  for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/static/js/base.js"}, {"GET", "/templates/index.html"}, {"GET", "/nothing"},
           {"POST", "/"}, {"DELETE", "/js/base.js"}, {"GET", "/dev/x"}}) {
    const auto missing = webtest::Http(port_, method, target);
    ASSERT_TRUE(missing) << method << " " << target;
    EXPECT_EQ(missing->status, 404) << method << " " << target;
    EXPECT_EQ(missing->body, "404 page not found") << method << " " << target;
  }
}

TEST_F(ManagerWebServerTest, TheEmbeddedArchiveHoldsTheSite) {
  const auto [fs, error] = ginutils::Raw_Zip_to_fs(EmbeddedSiteArchive());
  ASSERT_FALSE(error) << error.Text();
  for (const char* name : {"templates/index.html", "templates/base.html", "templates/style.html",
                           "static/js/base.js", "static/css/round_dark.css", "static/css/square_white.css"}) {
    const ginutils::MemFile* file = fs.Open(name);
    ASSERT_NE(file, nullptr) << name;
    EXPECT_FALSE(file->data.empty()) << name;
    EXPECT_EQ(file->mode, 0777u);
  }
  // The page's scripts, its images and the font the build copied in, with its licence.
  for (const char* name : {"static/js/kit/dom.js", "static/js/kit/dialog.js", "static/js/kit/controls.js",
                           "static/js/kit/meter.js", "static/js/live_link.js", "static/js/cards.js",
                           "static/css/kit.css", "static/img/logo.svg", "static/credits.txt",
                           "static/fonts/DejaVuSans.ttf", "static/fonts/DejaVuSans-Bold.ttf",
                           "static/fonts/DejaVu-LICENSE.txt"}) {
    const ginutils::MemFile* file = fs.Open(name);
    ASSERT_NE(file, nullptr) << name;
    EXPECT_FALSE(file->data.empty()) << name;
  }
  EXPECT_EQ(fs.Open("static/fonts/DejaVuSans.ttf")->data.substr(0, 4), std::string("\0\1\0\0", 4));
  EXPECT_NE(fs.Open("static/fonts/DejaVu-LICENSE.txt")->data.find("Bitstream"), std::string::npos);
  // A damaged archive gives the files read so far and the error.
  std::string broken(EmbeddedSiteArchive());
  broken.resize(broken.size() / 2);
  EXPECT_TRUE(ginutils::Raw_Zip_to_fs(broken).second);
}

TEST_F(ManagerWebServerTest, AnUnknownDeviceGets404WithTheJsonBodyAndAWarning) {
  SetDevice("NOPORT", 0);
  Start();
  arvix::logging::CapturedLog log;
  for (const std::string& key : {std::string("ROOT#UNKNOWN"), std::string("NOPORT")}) {
    const std::string escaped = key == "NOPORT" ? key : "ROOT%23UNKNOWN";
    const auto reply = webtest::Http(port_, "GET", "/dev/" + escaped + "/status");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 404);
    EXPECT_EQ(reply->fields.at("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(reply->body, R"({"code":"PAGE_NOT_FOUND","message":"404 page not found"})");
  }
  bool unknown = false, noport = false;
  for (const auto& [severity, text] : log.Lines()) {
    unknown |= severity == 3 && text == L"Device proxy: unknown device \"ROOT#UNKNOWN\"";
    noport |= severity == 3 && text == L"Device proxy: unknown device \"NOPORT\"";
  }
  EXPECT_TRUE(unknown);
  EXPECT_TRUE(noport);
}

TEST_F(ManagerWebServerTest, TheDeviceGetsThePathTheQueryAndExactlyTheForwardingFields) {
  RecordingUpstream upstream;
  SetDevice("ROOT#MEDIA#0001", static_cast<uint32_t>(upstream.Port()));
  Start();
  // The client's own forwarding fields never reach the device.
  const std::string answer =
      Raw("GET /dev/ROOT%23MEDIA%230001/status?x=1 HTTP/1.1",
          "Host: " + host_ + "\r\nX-Forwarded-For: 6.6.6.6\r\nX-Forwarded-Host: evil.example\r\n"
          "Forwarded: for=6.6.6.6;host=evil.example\r\nX-Forwarded-Prefix: /outer\r\nAccept: text/plain\r\n"
          "Keep-Alive: timeout=5\r\n");
  EXPECT_EQ(StatusOf(answer), 200) << answer;
  EXPECT_EQ(answer.substr(answer.size() - 2), "ok");
  const auto request = upstream.Next();
  ASSERT_TRUE(request);
  EXPECT_EQ(RequestLine(*request), "GET /status?x=1 HTTP/1.1");
  const auto fields = FieldsOf(*request);
  const std::multimap<std::string, std::string> expected = {
      {"host", "127.0.0.1:" + std::to_string(upstream.Port())},
      {"x-forwarded-for", "127.0.0.1"},
      {"x-forwarded-host", host_},
      {"x-forwarded-proto", "http"},
      // A prefix the client set is kept in front, as an earlier proxy's.
      {"x-forwarded-prefix", "/outer/dev/ROOT#MEDIA#0001"},
      {"forwarded", "host=\"" + host_ + "\";proto=http"},
      {"accept", "text/plain"},
  };
  EXPECT_EQ(fields, expected) << *request;
}

TEST_F(ManagerWebServerTest, RequestBodiesAreRelayedAndPathsStayBelowTheDevice) {
  RecordingUpstream upstream;
  SetDevice("K", static_cast<uint32_t>(upstream.Port()));
  Start();
  const std::pair<std::string, std::string> cases[] = {
      {"/dev/K/../../index.html", "/../../index.html"},
      {"/dev/K/%2e%2e/%2E%2E/index.html?a=b", "/../../index.html?a=b"},
      {"/dev/K/a%2Fb", "/a/b"},
      {"/dev/K/a%20b?q=%20", "/a%20b?q=%20"},
      {"/dev/K/%0d%0aX-Injected:%201", "/%0D%0AX-Injected:%201"},
      {"/dev/K/a%3Fb%23c", "/a%3Fb%23c"},
      {"/dev/K/", "/"},
  };
  for (const auto& [sent, received] : cases) {
    const std::string answer = Raw("GET " + sent + " HTTP/1.1", "Host: " + host_ + "\r\n");
    EXPECT_EQ(StatusOf(answer), 200) << sent;
    const auto request = upstream.Next();
    ASSERT_TRUE(request) << sent;
    EXPECT_EQ(RequestLine(*request), "GET " + received + " HTTP/1.1") << sent;
    EXPECT_EQ(FieldsOf(*request).count("x-injected"), 0u);
  }
  EXPECT_EQ(StatusOf(Raw("GET /dev/K/%zz HTTP/1.1", "Host: " + host_ + "\r\n")), 400);

  const std::string answer = Raw("POST /dev/K/login HTTP/1.1",
                                 "Host: " + host_ + "\r\nContent-Type: application/json\r\nContent-Length: 13\r\n",
                                 R"({"user":"a"})" "\n");
  EXPECT_EQ(StatusOf(answer), 200) << answer;
  const auto post = upstream.Next();
  ASSERT_TRUE(post);
  EXPECT_EQ(RequestLine(*post), "POST /login HTTP/1.1");
  EXPECT_EQ(post->substr(post->size() - 13), "{\"user\":\"a\"}\n");
  EXPECT_EQ(upstream.Count(), 0u);
}

TEST_F(ManagerWebServerTest, OnlyRequestsForThisServersOwnHostAreServed) {
  RecordingUpstream upstream;
  SetDevice("K", static_cast<uint32_t>(upstream.Port()));
  Start();
  const std::string port = std::to_string(port_);
  const std::pair<std::string, int> cases[] = {
      {"Host: 127.0.0.1:" + port + "\r\n", 301},
      {"Host: localhost:" + port + "\r\n", 301},
      {"Host: LocalHost:" + port + "\r\n", 301},
      {"Host: evil.example:" + port + "\r\n", 403},
      {"Host: 127.0.0.1\r\n", 403},
      {"Host: 127.0.0.1:1\r\n", 403},
      {"Host: 127.0.0.1:" + port + ".evil.example\r\n", 403},
      {"Host: 127.0.0.2:" + port + "\r\n", 403},
      {"", 403},
  };
  for (const auto& [host, status] : cases) {
    EXPECT_EQ(StatusOf(Raw("GET /index.html HTTP/1.1", host)), status) << host;
    EXPECT_EQ(StatusOf(Raw("GET /dev/K/x HTTP/1.1", host)), status == 301 ? 200 : 403) << host;
  }
  // Only the requests for our own host reached the device.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(upstream.Next());
  EXPECT_EQ(upstream.Count(), 0u);
  const std::string upgrade = Raw("GET /dev/K/wscloud HTTP/1.1",
                                  "Host: rebound.example:" + port +
                                      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n");
  EXPECT_EQ(StatusOf(upgrade), 403);
}

// A request whose body length or host two parties could read differently
// is refused before anything reaches a device: what would follow it on the
// connection must never be taken as a request of its own.
TEST_F(ManagerWebServerTest, RequestsWithAmbiguousFramingOrHostGet400AndReachNoDevice) {
  RecordingUpstream upstream;
  SetDevice("K", static_cast<uint32_t>(upstream.Port()));
  Start();
  const std::string host = "Host: " + host_ + "\r\n";
  const std::string smuggled = "GET /dev/K/smuggled HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
  const std::string cases[] = {
      "POST /dev/K/a HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip\r\n\r\n" + smuggled,
      "POST /dev/K/a HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked, identity\r\n\r\n" + smuggled,
      // Chunked last, but with a coding the body would be passed on without.
      "POST /dev/K/a HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n" + smuggled,
      "POST /dev/K/a HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n" +
          smuggled,
      "POST /dev/K/a HTTP/1.1\r\n" + host + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" +
          smuggled,
      "POST /dev/K/a HTTP/1.1\r\n" + host + "Content-Length: 0\r\nContent-Length: 5\r\n\r\n" + smuggled,
      "GET /dev/K/a HTTP/1.1\r\nHost: evil.example\r\n" + host + "\r\n" + smuggled,
      "GET /dev/K/a HTTP/1.1\r\n" + host + host + "\r\n" + smuggled,
  };
  for (const std::string& request : cases) {
    const std::string answer = webtest::RawExchange(port_, request, 5s);
    EXPECT_EQ(StatusOf(answer), 400) << request;
    EXPECT_EQ(answer.find("HTTP/1.1", 8), std::string::npos) << answer;  // one answer, then the end
    EXPECT_EQ(upstream.Count(), 0u) << request;
  }
}

// Every connection is served on its own: many clients at once, some of them
// holding half a header, do not keep the others from their answers.
TEST_F(ManagerWebServerTest, ManyClientsAtOnceAreEachServedThroughTheProxy) {
  RecordingUpstream upstream;
  SetDevice("K", static_cast<uint32_t>(upstream.Port()));
  Start();
  webtest::IdleConnections idle(port_, 200, "GET /dev/K/x HTTP/1.1\r\nHost: " + host_ + "\r\n");
  EXPECT_EQ(idle.Opened(), 200);
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int client = 0; client < 32; ++client) {
    clients.emplace_back([&, client] {
      for (int round = 0; round < 8; ++round) {
        const auto reply = webtest::Http(port_, "GET", "/dev/K/c" + std::to_string(client));
        if (reply && reply->status == 200 && reply->body == "ok") ++answered;
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(answered.load(), 32 * 8);
  for (int i = 0; i < 32 * 8; ++i) ASSERT_TRUE(upstream.Next());
}

TEST_F(ManagerWebServerTest, ADeviceWhoseServerIsDownGets502AndAWarning) {
  const int port = webtest::FreePort();
  SetDevice("GONE", static_cast<uint32_t>(port));
  Start();
  arvix::logging::CapturedLog log;
  const auto reply = webtest::Http(port_, "GET", "/dev/GONE/");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 502);
  const std::wstring prefix = L"Device proxy GONE (127.0.0.1:" + std::to_wstring(port) + L"): ";
  bool logged = false;
  for (const auto& [severity, text] : log.Lines()) logged |= severity == 3 && text.starts_with(prefix);
  EXPECT_TRUE(logged);
}

TEST_F(ManagerWebServerTest, AnUpstreamThatEndsMidBodyEndsTheClientsConnection) {
  RecordingUpstream upstream("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nonly a little");
  SetDevice("K", static_cast<uint32_t>(upstream.Port()));
  Start();
  const std::string answer = Raw("GET /dev/K/big HTTP/1.1", "Host: " + host_ + "\r\n");
  EXPECT_EQ(StatusOf(answer), 200);
  EXPECT_NE(answer.find("Content-Length: 100000"), std::string::npos);
  EXPECT_EQ(answer.substr(answer.size() - 13), "only a little");  // and then the connection ended
  EXPECT_FALSE(webtest::Http(port_, "GET", "/dev/K/big"));  // a client never takes it as whole
}

// A connection that ends after its answer (the client asked for it, or an
// HTTP/1.0 client whose answer the end of the connection frames) keeps that
// answer whole for a client that reads it slowly, even when the client sent
// more bytes that the server never reads: those must not make the server
// reset the connection and drop what the client has not yet received.
TEST_F(ManagerWebServerTest, AnAnswerEndedByClosingArrivesWholeAtASlowReaderThatSentMore) {
  const std::string body(3 << 20, 'b');
  const std::string length = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  // Chunked from the device: an HTTP/1.0 client gets it framed by the end of the connection.
  const std::string chunked =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n300000\r\n" + body + "\r\n0\r\n\r\n";  // 3 MiB
  Start();
  struct Case {
    const char* what;
    const std::string& reply;
    std::string request;
    std::string late;  // sent once the exchange reached the device
  };
  const std::string host = "Host: " + host_ + "\r\n";
  const Case cases[] = {
      {"Connection: close, a next request sent", length, "GET /dev/K/a HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
       "GET /dev/K/b HTTP/1.1\r\n" + host + "\r\n"},
      {"HTTP/1.0, a next request sent", chunked, "GET /dev/K/a HTTP/1.0\r\n" + host + "\r\n", "GET /dev/K/b HTTP/1.0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingUpstream upstream(c.reply);
    SetDevice("K", static_cast<uint32_t>(upstream.Port()));
    asio::io_context io;
    tcp::socket socket(io);
    socket.open(tcp::v4());
    // A small window: most of the answer waits on the server's side.
    socket.set_option(asio::socket_base::receive_buffer_size(4096));
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port_)));
    asio::write(socket, asio::buffer(c.request));
    ASSERT_TRUE(upstream.Next());  // the exchange reached the device
    asio::write(socket, asio::buffer(c.late));
    std::string answer;
    boost::system::error_code ec;
    // Each read ends by the server's own write timeout at the latest.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!ec && std::chrono::steady_clock::now() < deadline) {
      char piece[65536];
      const size_t got = socket.read_some(asio::buffer(piece), ec);
      answer.append(piece, got);
    }
    EXPECT_EQ(ec, asio::error::eof) << ec.message();
    EXPECT_EQ(StatusOf(answer), 200);
    EXPECT_TRUE(answer.ends_with(body)) << answer.size() << " bytes arrived";
  }
}

// The fields a request's "Connection" fields name stay with the client
// however long the list and however many fields come with it: a request of
// the largest size, with hundreds of thousands of each, is answered without
// holding its loop for their product (about a minute when each field was
// looked for in the whole list).
TEST_F(ManagerWebServerTest, ALongConnectionListWithManyFieldsIsAnsweredAndItsFieldsStayHere) {
  RecordingUpstream upstream;
  SetDevice("K", static_cast<uint32_t>(upstream.Port()));
  Start();
  std::string list;
  for (int i = 0; i < 30000; ++i) list += "a,";
  std::string fields = "Host: " + host_ + "\r\nConnection: close\r\n";
  for (int i = 0; i < 8; ++i) fields += "Connection: " + list + "Named\r\n";
  fields += "NAMED: dropped\r\nnamed: dropped\r\n";
  constexpr int kKept = 120000;
  for (int i = 0; i < kKept; ++i) fields += "b:\r\n";
  ASSERT_LT(fields.size(), size_t{1} << 20);  // within the header limit
  const std::string answer = webtest::RawExchange(port_, "GET /dev/K/x HTTP/1.1\r\n" + fields + "\r\n", 10s);
  EXPECT_EQ(StatusOf(answer), 200);
  const auto request = upstream.Next();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->find("dropped"), std::string::npos);
  size_t kept = 0;
  for (size_t at = request->find("\r\nb: "); at != std::string::npos; at = request->find("\r\nb: ", at + 1)) ++kept;
  EXPECT_EQ(kept, size_t{kKept});
}

// An answer that streams (its head and a first part, the rest later) reaches
// the client as it comes: the first part arrives before the upstream sends
// the rest, whatever the answer's framing.
TEST_F(ManagerWebServerTest, AStreamedAnswerReachesTheClientAsItComes) {
  struct Case {
    const char* framing;
    std::string head, first, rest;
  };
  const std::vector<Case> cases = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n", "first part", "rest part!"},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "a\r\nfirst part\r\n",
       "a\r\nrest part!\r\n0\r\n\r\n"},
  };
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.framing);
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    SetDevice("K", acceptor.local_endpoint().port());
    tcp::socket upstream(io), client(io);
    asio::streambuf upstream_in, client_in;
    bool first_seen = false, all_seen = false;
    acceptor.async_accept(upstream, [&](boost::system::error_code ec) {
      ASSERT_FALSE(ec);
      asio::async_read_until(upstream, upstream_in, "\r\n\r\n", [&](boost::system::error_code ec, size_t) {
        ASSERT_FALSE(ec);
        asio::write(upstream, asio::buffer(c.head + c.first));
      });
    });
    client.connect(tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port_)));
    asio::write(client, asio::buffer("GET /dev/K/events HTTP/1.1\r\nHost: " + host_ + "\r\nConnection: close\r\n\r\n"));
    std::function<void()> read = [&] {
      client.async_read_some(client_in.prepare(4096), [&](boost::system::error_code ec, size_t size) {
        client_in.commit(size);
        const std::string seen(asio::buffers_begin(client_in.data()), asio::buffers_end(client_in.data()));
        if (!first_seen && seen.find("first part") != std::string::npos) {
          first_seen = true;
          asio::write(upstream, asio::buffer(c.rest));  // only now does the rest go
          boost::system::error_code ignored;
          upstream.shutdown(tcp::socket::shutdown_send, ignored);
        }
        if (ec) {
          all_seen = seen.find("rest part!") != std::string::npos;
          return;
        }
        read();
      });
    };
    read();
    io.run_for(10s);
    EXPECT_TRUE(first_seen) << "the first part did not arrive before the rest was sent";
    EXPECT_TRUE(all_seen);
  }
}

// An upstream that keeps its connections for more requests, answering each
// with "ok"; it counts the connections it accepted. With kDropSecond, a
// connection's second request is not answered: the connection is closed, as
// an upstream does that ends an idle connection just as a request arrives.
// With kAnswerTwice, every answer is followed by a second one ("EVIL") that
// nobody asked for.
class KeepAliveUpstream {
 public:
  enum Behaviour { kAnswer, kDropSecond, kAnswerTwice };
  explicit KeepAliveUpstream(Behaviour behaviour = kAnswer)
      : behaviour_(behaviour), acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    Accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~KeepAliveUpstream() {
    io_.stop();
    thread_.join();
  }
  int Port() const { return acceptor_.local_endpoint().port(); }
  int Connections() const { return connections_; }
  int UnaskedSent() const { return unasked_sent_; }
  // Closes every connection it holds, as an upstream ending idle ones.
  void CloseAll() {
    asio::post(io_, [this] {
      for (auto& weak : open_) {
        if (auto socket = weak.lock()) socket->close();
      }
    });
  }
  // The heads of the requests it saw, in order.
  std::vector<std::string> Heads() {
    std::lock_guard lock(mutex_);
    return heads_;
  }

 private:
  void Accept() {
    auto socket = std::make_shared<tcp::socket>(io_);
    acceptor_.async_accept(*socket, [this, socket](boost::system::error_code ec) {
      if (ec) return;
      ++connections_;
      open_.push_back(socket);
      Serve(socket, std::make_shared<asio::streambuf>(), 1);
      Accept();
    });
  }
  void Serve(std::shared_ptr<tcp::socket> socket, std::shared_ptr<asio::streambuf> buffer, int nth) {
    asio::async_read_until(*socket, *buffer, "\r\n\r\n", [=, this](boost::system::error_code ec, size_t size) {
      if (ec) return;
      std::string head(asio::buffers_begin(buffer->data()), asio::buffers_begin(buffer->data()) + size);
      buffer->consume(size);
      {
        std::lock_guard lock(mutex_);
        heads_.push_back(head);
      }
      if (behaviour_ == kDropSecond && nth == 2) return socket->close();
      asio::async_write(*socket, asio::buffer(std::string_view("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")),
                        [=, this](boost::system::error_code ec, size_t) {
                          if (ec) return;
                          if (behaviour_ != kAnswerTwice) return Serve(socket, buffer, nth + 1);
                          asio::async_write(
                              *socket, asio::buffer(std::string_view("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nEVIL")),
                              [=, this](boost::system::error_code ec, size_t) {
                                if (ec) return;
                                ++unasked_sent_;
                                Serve(socket, buffer, nth + 1);
                              });
                        });
    });
  }

  Behaviour behaviour_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::atomic<int> connections_{0};
  std::atomic<int> unasked_sent_{0};
  std::vector<std::weak_ptr<tcp::socket>> open_;
  std::mutex mutex_;
  std::vector<std::string> heads_;
};

// Requests that can safely be sent again share kept upstream connections;
// others get a connection of their own that is closed after the answer. A
// kept connection the upstream closed is not used again, and one closed
// just as a request went over it costs the client nothing: the request is
// sent once more over a new connection.
TEST_F(ManagerWebServerTest, KeptUpstreamConnectionsCarryRepeatableRequestsOnly) {
  Start();
  const std::string host = "Host: " + host_ + "\r\n";
  {
    KeepAliveUpstream upstream;
    SetDevice("K", static_cast<uint32_t>(upstream.Port()));
    // One client connection (kept upstream connections belong to the
    // server loop that serves the client's connection).
    const std::string get = "GET /dev/K/a HTTP/1.1\r\n" + host + "\r\n";
    const std::string answers = webtest::RawExchange(
        port_, get + get + get + "POST /dev/K/b HTTP/1.1\r\n" + host + "Content-Length: 2\r\nConnection: close\r\n\r\n{}",
        5s);
    size_t oks = 0;
    for (size_t at = answers.find("HTTP/1.1 200 OK"); at != std::string::npos; at = answers.find("HTTP/1.1 200 OK", at + 1)) ++oks;
    EXPECT_EQ(oks, 4u) << answers;
    EXPECT_EQ(upstream.Connections(), 2);  // one kept for the three GETs, one for the POST
    const auto heads = upstream.Heads();
    ASSERT_EQ(heads.size(), 4u);
    EXPECT_EQ(FieldsOf(heads[0]).count("connection"), 0u) << heads[0];
    EXPECT_EQ(FieldsOf(heads[3]).find("connection")->second, "close") << heads[3];

    // The upstream ends its idle connections: the next request finds a new one.
    upstream.CloseAll();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    int status = 0;
    while ((status = StatusOf(Raw("GET /dev/K/c HTTP/1.1", host))) == 200 && upstream.Connections() < 3 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(status, 200);
    EXPECT_GE(upstream.Connections(), 3);
  }
  {
    KeepAliveUpstream upstream(KeepAliveUpstream::kDropSecond);
    SetDevice("K", static_cast<uint32_t>(upstream.Port()));
    const std::string answers = webtest::RawExchange(
        port_, "GET /dev/K/a HTTP/1.1\r\n" + host + "\r\nGET /dev/K/again HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
        5s);
    const size_t second = answers.find("HTTP/1.1 200 OK", 1);
    EXPECT_TRUE(answers.starts_with("HTTP/1.1 200 OK") && second != std::string::npos) << answers;
    EXPECT_EQ(upstream.Connections(), 2);
    const auto heads = upstream.Heads();
    ASSERT_EQ(heads.size(), 3u);
    EXPECT_EQ(RequestLine(heads[1]), RequestLine(heads[2]));  // the same request, sent again
  }
}

// What an upstream sent on a kept connection that no request asked for is
// never taken as the answer to a later request: such a connection is not
// used again. (Bytes still on their way while a request goes out cannot be
// told from its answer; the pool's own test covers the moment before the
// loop's watch has seen them.)
TEST_F(ManagerWebServerTest, AnAnswerNobodyAskedForNeverReachesAClient) {
  Start();
  KeepAliveUpstream upstream(KeepAliveUpstream::kAnswerTwice);
  SetDevice("K", static_cast<uint32_t>(upstream.Port()));
  const std::string host = "Host: " + host_ + "\r\n";
  for (int round = 1; round <= 10; ++round) {
    SCOPED_TRACE(round);
    const std::string answer = Raw("GET /dev/K/a HTTP/1.1", host);
    EXPECT_TRUE(answer.ends_with("\r\n\r\nok")) << answer;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (upstream.UnaskedSent() < round && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(upstream.UnaskedSent(), round);
  }
  EXPECT_EQ(upstream.Connections(), 10);
}

// The length of the answer's body is the proxy's to state: an upstream that
// names "Content-Length" among its connection's fields does not leave the
// client with an answer it cannot find the end of on a kept connection.
TEST_F(ManagerWebServerTest, TheAnswersLengthIsStatedEvenWhenTheUpstreamCallsItHopByHop) {
  RecordingUpstream upstream("HTTP/1.1 200 OK\r\nConnection: Content-Length\r\nContent-Length: 2\r\n\r\nok");
  SetDevice("K", static_cast<uint32_t>(upstream.Port()));
  Start();
  const std::string host = "Host: " + host_ + "\r\n";
  const std::string answer = webtest::RawExchange(
      port_, "GET /dev/K/a HTTP/1.1\r\n" + host + "\r\nGET /dev/K/b HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 5s);
  const size_t second = answer.find("HTTP/1.1 200 OK", 1);
  ASSERT_NE(second, std::string::npos) << answer;
  const std::string first = answer.substr(0, second);
  EXPECT_NE(first.find("\r\nContent-Length: 2\r\n"), std::string::npos) << first;
  EXPECT_TRUE(first.ends_with("\r\n\r\nok")) << first;
}

// An HTTP/1.0 client that asks to keep its connection is told that it is
// kept, by its own page and by a device's: without "Connection: keep-alive"
// an HTTP/1.0 answer says the connection ends, and a client that reads to
// its end waits until the server's read timeout. The connection does carry
// the next request.
TEST_F(ManagerWebServerTest, AnHttp10ClientIsToldItsConnectionIsKept) {
  KeepAliveUpstream upstream;
  SetDevice("K", static_cast<uint32_t>(upstream.Port()));
  Start();
  const std::string host = "Host: " + host_ + "\r\n";
  for (const char* target : {"/js/base.js", "/dev/K/a"}) {
    SCOPED_TRACE(target);
    const std::string answers = webtest::RawExchange(
        port_,
        "GET " + std::string(target) + " HTTP/1.0\r\n" + host + "Connection: keep-alive\r\n\r\nGET " + target +
            " HTTP/1.0\r\n" + host + "\r\n",
        5s);
    const size_t second = answers.find("HTTP/1.0 200 OK", 1);
    ASSERT_TRUE(answers.starts_with("HTTP/1.0 200 OK") && second != std::string::npos) << answers;
    const std::string first_head = answers.substr(0, answers.find("\r\n\r\n") + 4);
    const auto first = FieldsOf(first_head);
    ASSERT_EQ(first.count("connection"), 1u) << first_head;
    EXPECT_EQ(first.find("connection")->second, "keep-alive") << first_head;
    const std::string second_head = answers.substr(second, answers.find("\r\n\r\n", second) + 4 - second);
    EXPECT_EQ(FieldsOf(second_head).find("connection")->second, "close") << second_head;
  }
}

// The head the client gets: the device's fields in their order, less the
// hop-by-hop ones (those named in its Connection field too), the body's
// framing stated for this client (a length in place, else chunked for
// HTTP/1.1 or the connection's end for HTTP/1.0), "Connection: close" when
// the connection ends, and a Date when the device sent none.
TEST_F(ManagerWebServerTest, TheClientGetsTheDevicesFieldsWithItsOwnFraming) {
  Start();
  const std::string date = "Date: Tue, 01 Jan 2030 00:00:00 GMT\r\n";
  struct Case {
    const char* what;
    std::string reply;
    std::string request;  // the request line and fields, less the Host
    std::string expected;  // "<date>" stands for the proxy's own Date field
  };
  const std::string chunked = "HTTP/1.1 200 OK\r\nX-A: 1\r\nTransfer-Encoding: chunked\r\nX-B: 2\r\n\r\n2\r\nok\r\n0\r\n\r\n";
  const Case cases[] = {
      {"length in place, hop-by-hop fields left out",
       "HTTP/1.1 200 OK\r\nX-A: 1\r\nConnection: X-Secret, Keep-Alive\r\nX-Secret: s\r\nKeep-Alive: timeout=5\r\n"
       "content-length: 2\r\n" + date + "X-B: 2\r\n\r\nok",
       "GET /dev/K/a HTTP/1.1\r\nConnection: close\r\n",
       "HTTP/1.1 200 OK\r\nX-A: 1\r\ncontent-length: 2\r\n" + date + "X-B: 2\r\nConnection: close\r\n\r\nok"},
      {"chunked for an HTTP/1.1 client", chunked, "GET /dev/K/a HTTP/1.1\r\nConnection: close\r\n",
       "HTTP/1.1 200 OK\r\nX-A: 1\r\nX-B: 2\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n<date>\r\n\r\n"
       "2\r\nok\r\n0\r\n\r\n"},
      {"the connection's end for an HTTP/1.0 client", chunked, "GET /dev/K/a HTTP/1.0\r\n",
       "HTTP/1.0 200 OK\r\nX-A: 1\r\nX-B: 2\r\nConnection: close\r\n<date>\r\n\r\nok"},
      {"a HEAD answer keeps the device's length",
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n" + date + "\r\n", "HEAD /dev/K/a HTTP/1.1\r\nConnection: close\r\n",
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n" + date + "Connection: close\r\n\r\n"},
      {"a status this server has no name for keeps the device's reason",
       "HTTP/1.1 299 Fine By Me\r\nContent-Length: 2\r\n" + date + "\r\nok",
       "GET /dev/K/a HTTP/1.1\r\nConnection: close\r\n",
       "HTTP/1.1 299 Fine By Me\r\nContent-Length: 2\r\n" + date + "Connection: close\r\n\r\nok"},
      {"and none when the device gave none", "HTTP/1.1 299 \r\nContent-Length: 2\r\n" + date + "\r\nok",
       "GET /dev/K/a HTTP/1.1\r\nConnection: close\r\n",
       "HTTP/1.1 299 \r\nContent-Length: 2\r\n" + date + "Connection: close\r\n\r\nok"},
      {"no length for a 204, and the device's Connection field is its own",
       "HTTP/1.1 204 No Content\r\nConnection: close\r\n" + date + "\r\n", "GET /dev/K/a HTTP/1.1\r\nConnection: close\r\n",
       "HTTP/1.1 204 No Content\r\n" + date + "Connection: close\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingUpstream upstream(c.reply);
    SetDevice("K", static_cast<uint32_t>(upstream.Port()));
    const std::string answer = webtest::RawExchange(port_, c.request + "Host: " + host_ + "\r\n\r\n", 5s);
    std::string expected = c.expected;
    const size_t placeholder = expected.find("<date>");
    if (placeholder != std::string::npos) {
      // The proxy's own Date: in its form, it takes the placeholder's place.
      const size_t at = answer.find("\r\nDate: ");
      ASSERT_NE(at, std::string::npos) << answer;
      const std::string line = answer.substr(at + 2, answer.find("\r\n", at + 2) - at - 2);
      EXPECT_TRUE(line.ends_with(" GMT")) << line;
      expected.replace(placeholder, 6, line);
    }
    EXPECT_EQ(answer, expected);
  }
}

// A body that fails before any of it could be passed on (a chunk size that
// is not one, or the device ending its connection inside the first chunk's
// size) leaves nothing of the device's answer sent: the client gets 502, the
// failure is logged, and the client's connection serves on.
TEST_F(ManagerWebServerTest, ABodyThatFailsBeforeAnyOfItLeftGets502) {
  Start();
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (const std::string& reply : {head + "zz\r\nhello\r\n0\r\n\r\n", head + "5"}) {
    SCOPED_TRACE(reply);
    RecordingUpstream upstream(reply);
    SetDevice("K", static_cast<uint32_t>(upstream.Port()));
    arvix::logging::CapturedLog log;
    const std::string host = "Host: " + host_ + "\r\n";
    const std::string answers = webtest::RawExchange(
        port_, "GET /dev/K/a HTTP/1.1\r\n" + host + "\r\nGET /js/base.js HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
        5s);
    EXPECT_EQ(StatusOf(answers), 502) << answers;
    EXPECT_NE(answers.find("HTTP/1.1 200 OK", 1), std::string::npos) << answers;
    bool logged = false;
    for (const auto& [severity, text] : log.Lines()) logged |= severity == 3 && text.starts_with(L"Device proxy K (");
    EXPECT_TRUE(logged);
  }
}

// A client that expects "100 Continue" before its body is answered so by
// the proxy itself, when it speaks HTTP/1.1: an HTTP/1.0 client knows no
// interim answers and gets only the device's. Either way the body reaches
// the device, without the expectation.
TEST_F(ManagerWebServerTest, OnlyAnHttp11ClientIsToldToContinue) {
  Start();
  for (const std::string version : {"1.1", "1.0"}) {
    SCOPED_TRACE(version);
    RecordingUpstream upstream;
    SetDevice("K", static_cast<uint32_t>(upstream.Port()));
    const std::string answer =
        Raw("POST /dev/K/a HTTP/" + version,
            "Host: " + host_ + "\r\nExpect: 100-continue\r\nContent-Length: 4\r\n", "data");
    const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
    EXPECT_EQ(answer.starts_with(interim), version == "1.1") << answer;
    const std::string final_answer = answer.starts_with(interim) ? answer.substr(interim.size()) : answer;
    EXPECT_TRUE(final_answer.starts_with("HTTP/" + version + " 200 OK\r\n")) << answer;
    const auto request = upstream.Next();
    ASSERT_TRUE(request);
    EXPECT_TRUE(request->ends_with("\r\n\r\ndata")) << *request;
    EXPECT_EQ(FieldsOf(*request).count("expect"), 0u) << *request;
  }
}

// An answer with a transfer coding other than chunked cannot be passed on
// as it was sent (only the chunking is undone here): the client gets 502
// rather than a body without the coding it was sent with.
TEST_F(ManagerWebServerTest, AnAnswerWithAnotherTransferCodingGets502) {
  Start();
  const std::string answers[] = {
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nhello",
  };
  for (const std::string& reply : answers) {
    RecordingUpstream upstream(reply);
    SetDevice("K", static_cast<uint32_t>(upstream.Port()));
    const std::string answer = Raw("GET /dev/K/a HTTP/1.1", "Host: " + host_ + "\r\n");
    EXPECT_EQ(StatusOf(answer), 502) << reply << "\n" << answer;
  }
}

TEST_F(ManagerWebServerTest, SlowOversizedAndMalformedRequestsAreEnded) {
  server::ServerOptions options;
  options.read_timeout = 300ms;
  options.write_timeout = 300ms;
  options.max_header_bytes = 4096;
  Start(options);

  // A header that never ends: the connection is closed at the read timeout,
  // long before the client's own deadline.
  const auto start = std::chrono::steady_clock::now();
  const std::string slow = webtest::RawExchange(port_, "GET / HTTP/1.1\r\nHost: " + host_ + "\r\n", 8s);
  EXPECT_EQ(slow, "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
  // A header trickled in a byte at a time: each byte does not buy more time,
  // the read timeout holds for the whole header.
  {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port_)));
    const std::string trickle = "GET / HTTP/1.1\r\nHost: " + host_ + "\r\nX-Slow: " + std::string(400, 'a');
    const auto trickle_start = std::chrono::steady_clock::now();
    boost::system::error_code ec;
    for (size_t i = 0; i < trickle.size() && !ec; ++i) {
      asio::write(socket, asio::buffer(&trickle[i], 1), ec);
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(ec) << "the server never ended the trickled header";
    EXPECT_LT(std::chrono::steady_clock::now() - trickle_start, 6s);
  }
  // A body that never comes, for the proxy: the connection is ended as well.
  RecordingUpstream upstream;
  SetDevice("K", static_cast<uint32_t>(upstream.Port()));
  const auto body_start = std::chrono::steady_clock::now();
  const std::string stalled =
      webtest::RawExchange(port_, "POST /dev/K/x HTTP/1.1\r\nHost: " + host_ + "\r\nContent-Length: 10\r\n\r\nab", 8s);
  EXPECT_EQ(stalled, "");
  EXPECT_LT(std::chrono::steady_clock::now() - body_start, 6s);

  const std::string big = Raw("GET / HTTP/1.1", "Host: " + host_ + "\r\nX-Big: " + std::string(8000, 'a') + "\r\n");
  EXPECT_EQ(StatusOf(big), 431) << big.substr(0, 40);
  EXPECT_EQ(StatusOf(webtest::RawExchange(port_, "GARBAGE\r\n\r\n", 5s)), 400);
  EXPECT_EQ(StatusOf(Raw("GET http://x/ HTTP/1.1", "Host: " + host_ + "\r\n")), 400);
}

// A single field longer than a parsed field can hold, though the whole
// header stays within the limit, from a client or from a device: that
// exchange fails like any header too large (431, or 502 for the device's
// answer) and the server goes on serving.
TEST_F(ManagerWebServerTest, AFieldTooLongToHoldFailsItsExchangeOnly) {
  RecordingUpstream upstream("HTTP/1.1 200 OK\r\nX-Big: " + std::string(100000, 'a') + "\r\nContent-Length: 2\r\n\r\nok");
  SetDevice("K", static_cast<uint32_t>(upstream.Port()));
  Start();
  const std::string host = "Host: " + host_ + "\r\n";
  struct Case {
    std::string request_line, fields;
    int status;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1", host + "X-Big: " + std::string(100000, 'a') + "\r\n", 431},
      {"GET / HTTP/1.1", host + std::string(70000, 'X') + ": a\r\n", 431},
      {"GET /dev/K/a HTTP/1.1", host, 502},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request_line + " " + std::to_string(c.status));
    EXPECT_EQ(StatusOf(Raw(c.request_line, c.fields)), c.status);
    EXPECT_EQ(StatusOf(Raw("GET / HTTP/1.1", host)), 200);
  }
}

// This process's resident memory in bytes, 0 when it cannot be read.
size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  if (!(statm >> pages >> resident)) return 0;
  return resident * 4096;
}

// A connection kept open after a request with a large header (within the
// limit) does not keep a buffer of that size while it waits: many such
// connections cost little more than as many small ones.
TEST_F(ManagerWebServerTest, KeptConnectionsDoNotHoldTheirLargestHeader) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine: resident memory says nothing here";
#endif
  Start();
  std::string fields = "Host: " + host_ + "\r\n";
  for (int i = 0; i < 900; ++i) fields += "X-F" + std::to_string(i) + ": " + std::string(1000, 'a') + "\r\n";
  const std::string request = "GET /index.html HTTP/1.1\r\n" + fields + "\r\n";
  constexpr int kConnections = 64;
  asio::io_context io;
  std::vector<tcp::socket> kept;
  const size_t before = ResidentBytes();
  ASSERT_NE(before, 0u);
  for (int i = 0; i < kConnections; ++i) {
    tcp::socket& socket = kept.emplace_back(io);
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port_)));
    asio::write(socket, asio::buffer(request));
    // The answer (a redirect without a body) arrived: the request was served
    // and the connection waits for the next one. A read that is not answered
    // within the server's timeouts fails, so this cannot hang.
    asio::streambuf answer;
    boost::system::error_code ec;
    asio::read_until(socket, answer, "\r\n\r\n", ec);
    ASSERT_FALSE(ec) << ec.message();
  }
  const size_t grown = ResidentBytes() - std::min(before, ResidentBytes());
  // 64 headers of 900 KB would be 57 MB; the connections' own cost is far below 16 MB.
  EXPECT_LT(grown, size_t{16} << 20);
}

TEST_F(ManagerWebServerTest, APanickingHandlerIsAnswered500WithThePanicOnStandardError) {
  auto router = getMainHandler(DataProvider{}, Lookup());
  router->GET("/panic", [](server::Context&) { throw std::runtime_error("handler broke"); });
  router->GET("/late", [](server::Context& context) {
    const HTMLTemplates none;
    doHTML(context, none, "index.html", TemplateData{}, {"index.html", 404});
  });
  server::ServerOptions options;
  options.threads = 2;
  server::Server server(*listener_, router, options, nullptr);
  testing::internal::CaptureStderr();
  const auto panic = webtest::Http(port_, "GET", "/panic");
  const auto late = webtest::Http(port_, "GET", "/late");
  const std::string errors = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(panic);
  EXPECT_EQ(panic->status, 500);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->status, 500);
  EXPECT_NE(errors.find("handler broke"), std::string::npos) << errors;
  EXPECT_NE(errors.find("doHTML: http code must be first argument"), std::string::npos) << errors;
  // The server goes on serving.
  EXPECT_EQ(webtest::Http(port_, "GET", "/index.html")->status, 301);
  server.Close();
}

TEST_F(ManagerWebServerTest, CloseDoesNotWaitForOpenConnections) {
  // An upstream that takes connections and never answers: proxied exchanges
  // are left waiting for it, one in the middle of its upload.
  asio::io_context io;
  tcp::acceptor silent(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  SetDevice("K", silent.local_endpoint().port());
  Start();
  webtest::IdleConnections idle(port_, 3, "GET / HTTP/1.1\r\n");
  EXPECT_EQ(idle.Opened(), 3);
  webtest::IdleConnections waiting(port_, 2, "GET /dev/K/x HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n");
  webtest::IdleConnections uploading(
      port_, 2, "POST /dev/K/x HTTP/1.1\r\nHost: " + host_ + "\r\nContent-Length: 100000\r\n\r\nsome");
  // Each exchange reaches the upstream, whose connections stay open.
  std::vector<tcp::socket> held;
  std::function<void()> accept = [&] {
    silent.async_accept([&](boost::system::error_code ec, tcp::socket socket) {
      if (ec) return;
      held.push_back(std::move(socket));
      if (held.size() < 4) accept();
    });
  };
  accept();
  const auto accept_deadline = std::chrono::steady_clock::now() + 10s;
  while (held.size() < 4 && std::chrono::steady_clock::now() < accept_deadline) io.run_for(100ms);
  ASSERT_EQ(held.size(), 4u);
  const auto start = std::chrono::steady_clock::now();
  server_->Close();
  listener_->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // the read timeout (10 s) did not hold it up
  EXPECT_FALSE(webtest::Http(port_, "GET", "/index.html"));
}

TEST_F(ManagerWebServerTest, TheEventLogPageShowsTheServicesEventsEscapedNewestFirst) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("arvix-web-events-" + std::to_string(platform::CurrentProcessId()) + ".log");
  std::filesystem::remove(file);
  platform::SetEnvironmentVariable("ARVIX_EVENT_LOG_FILE", file.string());
  {
    platform::EventLogSource service(L"Arvix.drv");
    platform::EventLogSource other(L"Someone.else");
    service.Report(platform::EventType::kInformation, 0, 1, L"older event");
    other.Report(platform::EventType::kError, 0, 2, L"not the service's");
    service.Report(platform::EventType::kError, 0, 3, L"newer <b>event</b>");
  }
  Start();
  const auto page = webtest::Http(port_, "GET", "/eventlog");
  platform::SetEnvironmentVariable("ARVIX_EVENT_LOG_FILE", "");
  std::filesystem::remove(file);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->fields.at("content-type"), "text/html; charset=utf-8");
  const size_t newer = page->body.find("newer &lt;b&gt;event&lt;/b&gt;");
  const size_t older = page->body.find("older event");
  EXPECT_NE(newer, std::string::npos) << page->body;
  EXPECT_LT(newer, older);
  EXPECT_EQ(page->body.find("not the service"), std::string::npos);
}

TEST_F(ManagerWebServerTest, AnEventLogSlowToReadHoldsUpNoOtherRequestOnTheSameLoop) {
  // The log is a pipe: reading it waits until the test writes the events.
  const std::filesystem::path pipe =
      std::filesystem::temp_directory_path() / ("arvix-web-events-" + std::to_string(platform::CurrentProcessId()) + ".pipe");
  std::filesystem::remove(pipe);
  ASSERT_EQ(platform::RunProgram({"/usr/bin/mkfifo", pipe.string()}).exit_code, 0);
  platform::SetEnvironmentVariable("ARVIX_EVENT_LOG_FILE", pipe.string());
  server::ServerOptions options;
  options.threads = 1;  // the page's requests and its live links share one loop
  Start(options);
  std::optional<webtest::Reply> page;
  std::thread reader([&] { page = webtest::Http(port_, "GET", "/eventlog"); });
  // Opening the pipe for writing returns once the page's handler has opened
  // it to read; it then waits for the events.
  std::promise<void> opened;
  std::promise<void> write;
  std::thread writer([&, pipe] {
    std::ofstream out(pipe);
    opened.set_value();
    write.get_future().wait();
    out << "Arvix.drv\terror\t0\t7\tthe slow event\n";
  });
  const bool handler_reads = opened.get_future().wait_for(10s) == std::future_status::ready;
  std::string quick;
  std::optional<std::ifstream> unblock;
  if (handler_reads) {
    // The writer holds the pipe open, with nothing in it yet: the handler
    // is still reading while another client asks for a page.
    quick = webtest::RawExchange(port_, "GET /index.html HTTP/1.1\r\nHost: " + host_ + "\r\nConnection: close\r\n\r\n", 3s);
    write.set_value();
  } else {
    write.set_value();
    unblock.emplace(pipe);  // lets the writer go
  }
  writer.join();
  reader.join();
  platform::SetEnvironmentVariable("ARVIX_EVENT_LOG_FILE", "");
  std::filesystem::remove(pipe);
  ASSERT_TRUE(handler_reads);
  EXPECT_EQ(StatusOf(quick), 301) << quick;
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("the slow event"), std::string::npos) << page->body;
}

}  // namespace
}  // namespace vdm
