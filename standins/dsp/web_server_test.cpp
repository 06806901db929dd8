// Tests of the library's web server, device page, live link and accounts,
// through the library's exports and real connections on 127.0.0.1.
#include <argon2.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "processing/dyn_loader.h"
#include "web_test_client.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using norvex::helper::CDynLoader;

// The manager card's subscription, as the page sends it.
const std::string kSubscription =
    R"({"change":{"processorname":null,"settings":{"general":{"operate":null}},"presetinfo":{"name":null},)"
    R"("vu":{"in":{"standby":null,"vu":{"pk":null,"hold":null,"vu":null}},"out":{"vu":{"pk":null,"hold":null,"vu":null}}},)"
    R"("tidewell":{"vu":{"settings":{"general":{"led":null}}}},)"
    R"("quillmark":{"vu":{"settings":{"wm":{"error":null,"cur_channel":null,"status":null}}},"status":{"error":null}}}})";

// Holds a quote, a backslash, control characters and a non-ASCII letter, so every path the
// password takes must escape and decode it exactly.
const std::string kPassword = "q\"uo\\te\b\f\n\r\t\x01 ä";

// The JSON string literal of `text`, escapes included, for splicing into hand-built requests.
std::string JsonText(const std::string& text) { return json(text).dump(); }

// Parsing with exceptions off yields a discarded value on bad text, and an absent message maps to
// discarded too. contains() is then false and the assertion fails without throwing.
json Parse(const std::optional<std::string>& text) {
  return text ? json::parse(*text, nullptr, false) : json(json::value_t::discarded);
}

// The library is loaded once per suite. Each test gets a fresh instance in its own temporary
// folder, named by process id and test name, which is removed before and after the test.
class WebServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    loader_ = new CDynLoader();
    ASSERT_TRUE(loader_->LoadProcessingLibrary(L"norvex.arvix.so"));
  }
  static void TearDownTestSuite() {
    delete loader_;
    loader_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(loader_, nullptr);
    folder_ = fs::temp_directory_path() / ("dsp_web_test_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    // The parameter object is needed only while the instance is created, and is freed right after.
    NvxParameters parameters = L().NewParameters()();
    instance_ = L().InitProcess3()(folder_.c_str(), parameters, 256);
    L().FreeParameters()(parameters);
    ASSERT_NE(instance_, nullptr);
    ::unsetenv("SSL_CERTIFICATE_PATH");
    ::unsetenv("SSL_PRIVATE_PATH");
  }
  void TearDown() override {
    // Stops the servers the test left running; one already stopped only returns -1.
    for (NvxServer server : servers_) L().Webserver_Stop()(server, 1000);
    if (instance_ != nullptr) L().ExitProcess()(instance_);
    ::unsetenv("SSL_CERTIFICATE_PATH");
    ::unsetenv("SSL_PRIVATE_PATH");
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  static const CDynLoader& L() { return *loader_; }

  // Only a server that started is recorded, so TearDown stops exactly those.
  NvxServer Start(int http_port, int https_port) {
    const NvxServer server = L().Webserver()(http_port, https_port, instance_);
    if (server != NVX_NO_SERVER) servers_.push_back(server);
    return server;
  }
  // An HTTP server on a free port; its port.
  int StartHttp() {
    // A port from FreePort can be taken by something else before the server binds it, so up to
    // five ports are tried.
    for (int attempt = 0; attempt < 5; ++attempt) {
      const int port = webtest::FreePort();
      if (Start(port, 0) != NVX_NO_SERVER) return port;
    }
    ADD_FAILURE() << "no free port";
    return 0;
  }
  void UseCertificate() {
    // The self-signed pair is written into the test folder and named through the two environment
    // variables the server reads when HTTPS starts.
    const fs::path certificate = folder_ / "cert.pem", key = folder_ / "key.pem";
    fs::create_directories(folder_);
    ASSERT_TRUE(webtest::WriteSelfSignedCertificate(certificate, key));
    ::setenv("SSL_CERTIFICATE_PATH", certificate.c_str(), 1);
    ::setenv("SSL_PRIVATE_PATH", key.c_str(), 1);
  }

  // Sends one command through the host's JSON entry point, with a client made for this command
  // alone. A missing answer gives null JSON, and unparsable text gives a discarded value.
  json Host(const std::string& request) {
    NvxClient client = L().NewClient()(instance_);
    int32_t status = 0;
    char* answer = L().ProcessJson()(client, request.c_str(), &status);
    json parsed = answer != nullptr ? json::parse(answer, nullptr, false) : json();
    L().FreeJsonAnswer()(answer);
    L().DeleteClient()(client);
    return parsed;
  }
  void SetUpAccount(bool unlogged_viewing) {
    // Builds the account command by hand, with the password escaped by JsonText and unlogged
    // viewing added only when asked for.
    const json answer = Host(R"({"_auth":{"init":{"setup_account":{"user":"admin","secret_clear":)" +
                             JsonText(kPassword) + R"(},"setup_is_admin":true)" +
                             (unlogged_viewing ? R"(,"unlogged_access":"v")" : "") + "}}}");
    ASSERT_TRUE(answer.contains("_auth")) << answer.dump();
  }
  static std::optional<webtest::Reply> Login(int port, const std::string& user, const std::string& password) {
    return webtest::Http(port, "POST", "/login", json({{"user", user}, {"password", password}}).dump());
  }
  // The "name=value" part of a Set-Cookie field.
  static std::string CookieOf(const webtest::Reply& reply) {
    const std::string& field = reply.fields.at("set-cookie");
    return field.substr(0, field.find(';'));
  }

  static inline CDynLoader* loader_ = nullptr;
  fs::path folder_;
  NvxInstance instance_ = nullptr;
  std::vector<NvxServer> servers_;
};

TEST_F(WebServerTest, ServesThePageAndRefusesWhatItDoesNotServe) {
  const int port = StartHttp();
  auto page = webtest::Http(port, "GET", "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->fields["content-type"].find("text/html"), std::string::npos);
  EXPECT_NE(page->body.find("wscloud"), std::string::npos);
  EXPECT_NE(page->body.find("id=\"login\""), std::string::npos);
  EXPECT_EQ(page->body.find("http://"), std::string::npos) << "the page loads nothing from elsewhere";

  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* allow;
  };
  // Expected: a query string does not change the route, and wrong methods get 405 with the allowed
  // ones listed in Allow. The live-link path without an upgrade gets 426.
  const Case cases[] = {
      {"HEAD", "/", 200, nullptr},          {"GET", "/missing", 404, nullptr},
      {"GET", "/?x=1", 200, nullptr},       {"POST", "/", 405, "GET, HEAD"},
      {"DELETE", "/login", 405, "POST"},    {"GET", "/login", 405, "POST"},
      {"PUT", "/session", 405, "GET"},      {"GET", "/wscloud", 426, nullptr},
      {"BREW", "/wscloud", 405, "GET"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    auto reply = webtest::Http(port, c.method, c.target);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    if (c.allow != nullptr) {
      EXPECT_EQ(reply->fields["allow"], c.allow);
    }
    if (c.status >= 400) {
      EXPECT_FALSE(reply->body.empty());
    }
  }
  // HEAD gets the status and headers of GET but no body.
  EXPECT_EQ(webtest::Http(port, "HEAD", "/")->body, "");

  // Broken requests get a short error and cost only their own connection.
  EXPECT_NE(webtest::RawExchange(port, "NONSENSE\r\n\r\n").find("400"), std::string::npos);
  // 20000 header bytes exceed the 8 KiB header limit, so the answer is 431.
  EXPECT_NE(webtest::RawExchange(port, "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n")
                .find("431"),
            std::string::npos);
  // No body is sent, so the 413 comes from the declared length of 100000 alone, which is above the
  // 16 KiB body limit.
  EXPECT_NE(webtest::RawExchange(port, "POST /login HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n")
                .find("413"),
            std::string::npos);
  // After the three broken requests, the server still serves a normal one.
  EXPECT_EQ(webtest::Http(port, "GET", "/")->status, 200);
}

TEST_F(WebServerTest, StatusBitsTellWhichPortsListen) {
  UseCertificate();
  // Holds a port open, so a server asked to listen on it fails to bind.
  webtest::TakenPort taken;
  const int http = webtest::FreePort(), https = webtest::FreePort();
  struct Case {
    const char* label;
    int http_port;
    int https_port;
    bool certificate;
    int32_t status;  // -1: no server
  };
  // The status is the OR of the ports that listened. A taken port or a missing certificate drops
  // only its own bit, and no bit at all means no server (-1). Port 70000 fails the range check in
  // Listen.
  const Case cases[] = {
      {"HTTP only", http, 0, true, 1},
      {"HTTPS only", 0, https, true, 2},
      {"both", http, https, true, 3},
      {"HTTP port taken", taken.Port(), https, true, 2},
      {"HTTPS port taken", http, taken.Port(), true, 1},
      {"HTTPS without certificate", http, https, false, 1},
      {"every port taken", taken.Port(), 0, true, -1},
      {"no port", 0, 0, true, -1},
      {"not a port", 70000, 0, true, -1},
  };
  // Saved once, so each case can remove the variable and later cases can put it back.
  const std::string certificate = std::getenv("SSL_CERTIFICATE_PATH");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.certificate) {
      ::setenv("SSL_CERTIFICATE_PATH", certificate.c_str(), 1);
    } else {
      ::unsetenv("SSL_CERTIFICATE_PATH");
    }
    const NvxServer server = L().Webserver()(c.http_port, c.https_port, instance_);
    if (c.status < 0) {
      EXPECT_EQ(server, NVX_NO_SERVER);
      continue;
    }
    ASSERT_NE(server, NVX_NO_SERVER);
    EXPECT_EQ(L().Webserver_Status()(server), c.status);
    // Each port whose bit is set must also serve: the page over HTTP, and both the page and a
    // live-link round trip over HTTPS.
    if (c.status & 1) {
      EXPECT_EQ(webtest::Http(c.http_port, "GET", "/")->status, 200);
    }
    if (c.status & 2) {
      auto reply = webtest::Http(c.https_port, "GET", "/", {}, {}, /*tls=*/true);
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->status, 200);
      auto link = webtest::OpenLink(c.https_port, {}, /*tls=*/true);
      ASSERT_NE(link, nullptr);
      ASSERT_TRUE(link->Send(R"({"get":{"processorname":null}})"));
      EXPECT_TRUE(Parse(link->Receive()).contains("get"));
    }
    // After a stop the number is no longer valid: Status and a second Stop both give -1.
    EXPECT_EQ(L().Webserver_Stop()(server, 1000), 0);
    EXPECT_EQ(L().Webserver_Status()(server), -1);
    EXPECT_EQ(L().Webserver_Stop()(server, 1000), -1);
  }
  // The other entry points open the same server.
  const NvxServer tcp = L().Webserver_tcp()(instance_, http);
  ASSERT_NE(tcp, NVX_NO_SERVER);
  EXPECT_EQ(L().Webserver_Status()(tcp), 1);
  EXPECT_EQ(L().Webserver_Stop()(tcp, 1000), 0);
  const NvxServer tcp2 = L().Webserver_tcp2()(instance_, http, https);
  ASSERT_NE(tcp2, NVX_NO_SERVER);
  EXPECT_EQ(L().Webserver_Status()(tcp2), 3);
  EXPECT_EQ(L().Webserver_Stop()(tcp2, 1000), 0);
}

TEST_F(WebServerTest, SubscriptionIsAnsweredWithEveryValue) {
  // Set through the host before the server starts. The escaped quotes must come back intact
  // through the live link.
  Host(R"({"set":{"processorname":"Studio \"A\""}})");
  const int port = StartHttp();
  auto link = webtest::OpenLink(port);
  ASSERT_NE(link, nullptr);
  ASSERT_TRUE(link->Send(kSubscription));
  const json answer = Parse(link->Receive());
  ASSERT_TRUE(answer.contains("change")) << answer.dump();
  // Values of a fresh instance with no audio: operate on, standby, two-channel meter arrays, LED
  // 0, and the watermark reporting no audio.
  const json& v = answer["change"];
  EXPECT_EQ(v["processorname"], "Studio \"A\"");
  EXPECT_EQ(v["settings"]["general"]["operate"], true);
  EXPECT_TRUE(v["presetinfo"]["name"].is_string());
  EXPECT_EQ(v["vu"]["in"]["standby"], true);  // nothing played yet
  for (const char* side : {"in", "out"}) {
    for (const char* value : {"pk", "hold", "vu"}) {
      SCOPED_TRACE(std::string(side) + "." + value);
      ASSERT_TRUE(v["vu"][side]["vu"][value].is_array());
      EXPECT_EQ(v["vu"][side]["vu"][value].size(), 2u);
    }
  }
  EXPECT_EQ(v["tidewell"]["vu"]["settings"]["general"]["led"], 0);
  const json& wm = v["quillmark"]["vu"]["settings"]["wm"];
  EXPECT_EQ(wm["cur_channel"], 1);
  EXPECT_EQ(wm["error"], 1);
  EXPECT_EQ(wm["status"], "No audio to watermark");
  EXPECT_EQ(v["quillmark"]["status"]["error"], true);

  // With sound at the input the LED lights and the watermark runs.
  float* in = L().GetBufferIn()(instance_);
  // 200 blocks of 512 samples alternating between +0.5 and -0.5 are fed through ProcessAudio as
  // input.
  float* out = L().GetBufferOut()(instance_);
  for (int block = 0; block < 200; ++block) {
    for (int i = 0; i < 512; ++i) in[i] = (i % 2 == 0 ? 0.5f : -0.5f);
    L().ProcessAudio()(instance_, in, out);
  }
  // The same subscription on the same link now reports the LED above 80, the watermark running on
  // channel 1, and standby off.
  ASSERT_TRUE(link->Send(kSubscription));
  const json loud = Parse(link->Receive())["change"];
  EXPECT_GT(loud["tidewell"]["vu"]["settings"]["general"]["led"].get<double>(), 80.0) << loud.dump();
  EXPECT_EQ(loud["quillmark"]["status"]["error"], false);
  EXPECT_EQ(loud["quillmark"]["vu"]["settings"]["wm"]["status"], "Watermarking channel 1");
  EXPECT_EQ(loud["vu"]["in"]["standby"], false);
}

// Without unlogged viewing, every request on a link with no session cookie is refused with "login
// required".
TEST_F(WebServerTest, AnAccountGuardsChangesAndViewingUntilLogin) {
  const int port = StartHttp();
  SetUpAccount(/*unlogged_viewing=*/false);
  const std::string set = R"({"set":{"settings":{"general":{"operate":false}}}})";
  {
    auto link = webtest::OpenLink(port);
    ASSERT_NE(link, nullptr);
    // Both a change and a plain subscription are refused before login.
    for (const std::string& request : {set, kSubscription}) {
      ASSERT_TRUE(link->Send(request));
      const json answer = Parse(link->Receive());
      ASSERT_TRUE(answer.contains("ERROR")) << answer.dump();
      EXPECT_NE(answer["ERROR"]["message"].get<std::string>().find("login required"), std::string::npos);
    }
    // The live link never sets accounts up, whatever it is allowed.
    ASSERT_TRUE(link->Send(R"({"_auth":{"init":{"setup_account":null}}})"));
    EXPECT_TRUE(Parse(link->Receive()).contains("ERROR"));
    // auth.json still exists, so the refused command left the account in place.
    EXPECT_TRUE(fs::exists(folder_ / "auth.json"));
  }
  // A wrong user name and a wrong password are refused alike.
  auto wrong_user = Login(port, "root", kPassword);
  auto wrong_password = Login(port, "admin", kPassword + "x");
  ASSERT_TRUE(wrong_user && wrong_password);
  EXPECT_EQ(wrong_user->status, 401);
  EXPECT_EQ(wrong_password->status, 401);
  // Both refusals have equal bodies, so the reply does not tell whether the user name exists.
  EXPECT_EQ(wrong_user->body, wrong_password->body);

  auto login = Login(port, "admin", kPassword);
  ASSERT_TRUE(login);
  ASSERT_EQ(login->status, 200) << login->body;
  const std::string& cookie_field = login->fields["set-cookie"];
  // The cookie is hidden from page scripts and is not sent with requests started by other sites.
  EXPECT_NE(cookie_field.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie_field.find("SameSite=Strict"), std::string::npos);
  const std::string cookie = CookieOf(*login);
  EXPECT_EQ(json::parse(webtest::Http(port, "GET", "/session", {}, cookie)->body)["logged_in"], true);

  auto link = webtest::OpenLink(port, cookie);
  ASSERT_NE(link, nullptr);
  ASSERT_TRUE(link->Send(set));
  // A successful set is answered with the command it carried.
  EXPECT_EQ(Parse(link->Receive()), json::parse(R"({"set":{"settings":{"general":{"operate":false}}}})"));
  ASSERT_TRUE(link->Send(kSubscription));
  EXPECT_TRUE(Parse(link->Receive()).contains("change"));

  // Logging out ends the session of the open link too.
  EXPECT_EQ(webtest::Http(port, "POST", "/logout", {}, cookie)->status, 200);
  // The link keeps the same token, yet after the logout its next change is refused. The session is
  // therefore checked per message, not only when the link opens.
  ASSERT_TRUE(link->Send(set));
  EXPECT_TRUE(Parse(link->Receive()).contains("ERROR"));
}

// With unlogged viewing, a link with no cookie may subscribe but may not change anything.
TEST_F(WebServerTest, UnloggedViewingAndRemovedAccounts) {
  const int port = StartHttp();
  const std::string set = R"({"set":{"processorname":"Changed"}})";
  SetUpAccount(/*unlogged_viewing=*/true);
  auto link = webtest::OpenLink(port);
  ASSERT_NE(link, nullptr);
  ASSERT_TRUE(link->Send(kSubscription));
  EXPECT_TRUE(Parse(link->Receive()).contains("change"));
  ASSERT_TRUE(link->Send(set));
  EXPECT_TRUE(Parse(link->Receive()).contains("ERROR"));
  auto session = json::parse(webtest::Http(port, "GET", "/session")->body);
  // The session page reports the account and its user, and that this client may view but not
  // change.
  EXPECT_EQ(session, json::parse(R"({"account":true,"user":"admin","logged_in":false,"view":true,"change":false})"));

  // Without an account everyone may change the device.
  const json removed = Host(R"({"_auth":{"init":{"setup_account":null}}})");
  // Removing the account deletes auth.json. A change on the link opened earlier then succeeds.
  EXPECT_EQ(removed["_auth"]["init"]["account"], nullptr) << removed.dump();
  EXPECT_FALSE(fs::exists(folder_ / "auth.json"));
  ASSERT_TRUE(link->Send(set));
  EXPECT_EQ(Parse(link->Receive()), json::parse(R"({"set":{"processorname":"Changed"}})"));
  // With no account to check, a login is a bad request (400) rather than a refusal (401).
  EXPECT_EQ(Login(port, "admin", kPassword)->status, 400);
}

TEST_F(WebServerTest, TheAccountFileHoldsOnlyAnArgon2idHash) {
  SetUpAccount(/*unlogged_viewing=*/true);
  const fs::path file = folder_ / "auth.json";
  ASSERT_TRUE(fs::exists(file));
  // Owner read and write only (0600).
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // No temporary file is left behind once the account is written.
  EXPECT_FALSE(fs::exists(folder_ / "auth.json.tmp"));
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  // Neither the escaped password nor the name of the clear-text field appears in the file.
  EXPECT_EQ(text.str().find("q\\\"uo"), std::string::npos);
  EXPECT_EQ(text.str().find("secret"), std::string::npos);
  const json stored = json::parse(text.str());
  EXPECT_EQ(stored["user"], "admin");
  EXPECT_EQ(stored["unlogged_access"], "v");
  const std::string hash = stored["hash"];
  // rfind at position 0 tests for the prefix, so the hash is in argon2id's encoded form. The
  // verifier then checks it against the right password and a wrong one.
  EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u) << hash;
  EXPECT_EQ(argon2id_verify(hash.c_str(), kPassword.data(), kPassword.size()), ARGON2_OK);
  EXPECT_NE(argon2id_verify(hash.c_str(), "admin", 5), ARGON2_OK);

  // A new library instance in the same folder reads the account back.
  L().ExitProcess()(instance_);
  NvxParameters parameters = L().NewParameters()();
  // A new instance in the same folder must load the stored account: login works, and unlogged
  // viewing still denies changes without a cookie.
  instance_ = L().InitProcess3()(folder_.c_str(), parameters, 256);
  L().FreeParameters()(parameters);
  ASSERT_NE(instance_, nullptr);
  const int port = StartHttp();
  EXPECT_EQ(Login(port, "admin", kPassword)->status, 200);
  EXPECT_EQ(json::parse(webtest::Http(port, "GET", "/session")->body)["change"], false);
}

TEST_F(WebServerTest, RepeatedFailuresHoldLoginsBackWithoutBlockingTheServer) {
  const int port = StartHttp();
  SetUpAccount(false);
  // Three wrong passwords in a row are enough to hold logins back.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Login(port, "admin", "wrong")->status, 401) << i;
  auto held = Login(port, "admin", kPassword);  // even the right password waits
  ASSERT_TRUE(held);
  // While logins are held, even the right password gets 429, with the wait given in Retry-After.
  EXPECT_EQ(held->status, 429);
  ASSERT_TRUE(held->fields.count("retry-after"));
  const int wait = std::stoi(held->fields["retry-after"]);
  EXPECT_GE(wait, 1);
  // Everything else is served meanwhile.
  EXPECT_EQ(webtest::Http(port, "GET", "/")->status, 200);
  // A live link opens while logins are held, so the hold does not block the I/O thread.
  auto link = webtest::OpenLink(port);
  ASSERT_NE(link, nullptr);

  // Waits the Retry-After time plus 100 ms, after which the right password is accepted again.
  std::this_thread::sleep_for(std::chrono::seconds(wait) + 100ms);
  EXPECT_EQ(Login(port, "admin", kPassword)->status, 200);
}

TEST_F(WebServerTest, MalformedMessagesAreAnsweredAndTheLinkGoesOn) {
  const int port = StartHttp();
  auto link = webtest::OpenLink(port);
  ASSERT_NE(link, nullptr);
  struct Case {
    std::string message;
    bool binary;
    const char* message_part;
  };
  // Each malformed message gets an ERROR answer naming its problem, on the same link. The cases
  // are bad JSON, an empty object, unknown names, a NUL after valid JSON, a binary frame, and a
  // 100 KiB message above the 64 KiB limit but below the 1 MiB one.
  const Case cases[] = {
      {"not json", false, "not valid JSON"},
      {"{}", false, "exactly one command"},
      {R"({"reboot":null})", false, "unknown command"},
      {R"({"set":{"volume":3}})", false, "unknown setting"},
      {std::string(R"({"get":null})") + '\0' + "x", false, "NUL"},
      {R"({"get":null})", true, "binary"},
      {R"({"get":")" + std::string(100 * 1024, 'x') + "\"}", false, "larger than 65536"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.substr(0, 40));
    ASSERT_TRUE(link->Send(c.message, c.binary));
    const json answer = Parse(link->Receive());
    ASSERT_TRUE(answer.contains("ERROR")) << answer.dump();
    EXPECT_NE(answer["ERROR"]["message"].get<std::string>().find(c.message_part), std::string::npos)
        << answer.dump();
  }
  // A normal subscription still works after all of them, so none of them ended the link.
  ASSERT_TRUE(link->Send(kSubscription));
  EXPECT_TRUE(Parse(link->Receive()).contains("change"));

  // Beyond any reason the link is closed (the server may cut it while the
  // message is still being sent); the server goes on.
  link->Send(std::string(2 * 1024 * 1024, ' '));
  // 2 MiB exceeds the 1 MiB read limit, so no answer comes and the link is gone. The page request
  // that follows shows the server itself goes on.
  EXPECT_FALSE(link->Receive());
  EXPECT_EQ(webtest::Http(port, "GET", "/")->status, 200);
}

// A web page of another origin must not reach the device through the
// user's browser: neither by opening the live link (which, without an
// account or with the user's session, may change settings) nor by posting
// to the login (guessing passwords, holding the owner's logins back). The
// device's own page and the manager's page behind its proxy are let in.
TEST_F(WebServerTest, PagesOfAnotherOriginAreRefused) {
  const int port = StartHttp();
  const std::string device = "127.0.0.1:" + std::to_string(port);
  struct Case {
    const char* what;
    std::string origin;  // empty: no Origin header
    std::string host;
    std::string forwarded_host;
    bool allowed;
  };
  // Allowed: no Origin at all, an Origin equal to the Host, an Origin equal to X-Forwarded-Host,
  // and localhost compared without regard to letter case. Refused: other sites and ports, the
  // "null" origin, and a foreign name even when the Host names it too.
  const Case cases[] = {
      {"no browser", "", device, "", true},
      {"the device's own page", "http://" + device, device, "", true},
      {"the manager's page through its proxy", "http://127.0.0.1:5123", device, "127.0.0.1:5123", true},
      {"localhost in other letter case", "http://LocalHost:" + std::to_string(port),
       "localhost:" + std::to_string(port), "", true},
      {"a foreign site", "https://evil.example", device, "", false},
      {"another local port", "http://127.0.0.1:5124", device, "", false},
      {"another page than the proxy's", "http://127.0.0.1:5124", device, "127.0.0.1:5123", false},
      {"a sandboxed page", "null", device, "", false},
      {"a foreign name resolved to loopback", "http://rebound.example:" + std::to_string(port),
       "rebound.example:" + std::to_string(port), "", false},
  };
  const auto headers = [](const Case& c) {
    std::string text = "Host: " + c.host + "\r\n";
    if (!c.origin.empty()) text += "Origin: " + c.origin + "\r\n";
    if (!c.forwarded_host.empty()) text += "X-Forwarded-Host: " + c.forwarded_host + "\r\n";
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string upgrade = webtest::RawExchange(
        port,
        "GET /wscloud HTTP/1.1\r\n" + headers(c) +
            "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
        1s);
    EXPECT_EQ(upgrade.substr(0, 12), c.allowed ? "HTTP/1.1 101" : "HTTP/1.1 403") << upgrade;
    const std::string body = R"({"user":"admin","password":"x"})";
    // The same Origin rules apply to posting a login.
    const std::string login = webtest::RawExchange(
        port, "POST /login HTTP/1.1\r\n" + headers(c) + "Connection: close\r\nContent-Type: application/json\r\n" +
                  "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    // Without an account an allowed login is a malformed request (400).
    EXPECT_EQ(login.substr(0, 12), c.allowed ? "HTTP/1.1 400" : "HTTP/1.1 403") << login;
  }
}

// Connections that never finish a request (idle ones, slowloris) must not
// keep the device's own clients out once the connection limit is reached.
TEST_F(WebServerTest, IdleConnectionsBeyondTheLimitDoNotShutOutClients) {
  const int port = StartHttp();
  auto link = webtest::OpenLink(port);
  ASSERT_NE(link, nullptr);
  // 40 connections that send nothing and 40 that send an unfinished request.
  webtest::IdleConnections silent(port, 40);
  webtest::IdleConnections slow(port, 40, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
  // With the link this makes 81 connections, past the limit of 64, so the server has had to close
  // idle ones to take them all.
  ASSERT_EQ(silent.Opened() + slow.Opened(), 80);
  // The page request needs one more place, which is again made by closing an idle connection.
  const auto page = webtest::Http(port, "GET", "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  // An open live link is in use, not idle: it is kept.
  ASSERT_TRUE(link->Send(kSubscription));
  EXPECT_TRUE(Parse(link->Receive()).contains("change"));
}

TEST_F(WebServerTest, StopClosesOpenLinksWithinItsTimeout) {
  const int port = StartHttp();
  std::vector<std::unique_ptr<webtest::Link>> links;
  for (int i = 0; i < 4; ++i) {
    links.push_back(webtest::OpenLink(port));
    ASSERT_NE(links.back(), nullptr);
    // Each link answers once before the stop, so all four are open and in use.
    ASSERT_TRUE(links.back()->Send(kSubscription));
    ASSERT_TRUE(links.back()->Receive());
  }
  const auto begin = std::chrono::steady_clock::now();
  // servers_.back() is the server StartHttp just added. It is popped so TearDown does not stop it
  // again.
  EXPECT_EQ(L().Webserver_Stop()(servers_.back(), 1000), 0);
  const auto took = std::chrono::steady_clock::now() - begin;
  servers_.pop_back();
  // Generous slack for a loaded machine; a stop that waits for the links'
  // own 60 s idle time would be far beyond it.
  EXPECT_LT(took, 3s);
  // Each link is closed by the stop, not left waiting for its idle timeout.
  for (auto& link : links) EXPECT_FALSE(link->Receive(5s));
  // The listener is gone too: no connection, so no reply.
  EXPECT_FALSE(webtest::Http(port, "GET", "/"));
}

TEST_F(WebServerTest, ManyClientsAreServedAtOnce) {
  const int port = StartHttp();
  constexpr int kClients = 16;
  constexpr int kRequests = 20;
  std::vector<int> answered(kClients, 0);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    // 16 threads each make 20 subscriptions on their own link, and every fourth thread also
    // fetches the page each round, mixing HTTP requests with live-link traffic. Each thread writes
    // only its own answered entry, which is read after join.
    clients.emplace_back([&, c] {
      auto link = webtest::OpenLink(port);
      if (!link) return;
      for (int r = 0; r < kRequests; ++r) {
        if (!link->Send(kSubscription)) return;
        if (!Parse(link->Receive()).contains("change")) return;
        if (c % 4 == 0 && webtest::Http(port, "GET", "/")->status != 200) return;
        ++answered[c];
      }
    });
  }
  for (auto& client : clients) client.join();
  for (int c = 0; c < kClients; ++c) EXPECT_EQ(answered[c], kRequests) << "client " << c;
}

TEST_F(WebServerTest, EndingTheInstanceStopsItsServer) {
  const int port = StartHttp();
  auto link = webtest::OpenLink(port);
  ASSERT_NE(link, nullptr);
  // The instance ends while its server is still running. The test expects the link and the
  // listener to close without a stop call.
  L().ExitProcess()(instance_);
  instance_ = nullptr;
  // Cleared so TearDown does not stop a number that is no longer valid.
  servers_.clear();
  EXPECT_FALSE(link->Receive(5s));
  EXPECT_FALSE(webtest::Http(port, "GET", "/"));
}

}  // namespace
