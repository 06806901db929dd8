// The browser bridge on the manager's web server in this process, reached
// over real connections with the test client as the page.
#include "bridge/bridge_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "bridge/bridge_hub.h"
#include "common/logging/captured_log.h"
#include "vdm/web_server.h"
#include "web_test_client.h"

namespace bridge {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// SetUp opens a loopback listener and makes the window with its port; Start adds the server and
// the loop later, so a test can Bind and Init first and can also run the loop on its own thread.
class BridgeWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [listener, error] = server::Listener::Listen("127.0.0.1:0");
    ASSERT_FALSE(error) << error.Text();
    listener_ = std::move(listener);
    port_ = listener_->Port();
    auto [window, window_error] = NewBridgeWindow(port_);
    ASSERT_FALSE(window_error) << window_error.Text();
    window_ = std::move(window);
    // The token is everything after "#token=", which is 7 characters long.
    token_ = window_->Address().substr(window_->Address().find("#token=") + 7);
  }

  void TearDown() override {
    // The loop stops first, then Destroy closes the open sockets, then the server closes.
    StopLoop();
    if (window_) window_->Destroy();
    if (server_) server_->Close();
  }

  // Starts the server with the bridge's routes, and the window's loop on a
  // thread of its own.
  void Start() {
    vdm::AppDescription description;
    description.Title = "Bridge test";
    vdm::DataSources sources;
    server::ServerOptions options;
    options.threads = 2;
    server_ = vdm::runServer(
        *listener_, [](const std::string&) { return std::pair<uint32_t, errors::Error>{0, errors::New("none")}; },
        description, sources, options, [this](server::Router& router) { window_->Install(router); });
    // This thread becomes the window thread; the bound-call test compares its id with the
    // handler's.
    loop_ = std::thread([this] { window_->Run(); });
  }

  void StopLoop() {
    if (!loop_.joinable()) return;
    window_->Terminate();
    loop_.join();
  }

  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::unique_ptr<webtest::Link> OpenPage(const std::string& token) {
    return webtest::OpenLinkWith(port_, "/bridge/socket",
                                 {{"Origin", Origin()}, {"Sec-WebSocket-Protocol", "arvix-bridge, token." + token}});
  }

  // The page's socket counts as connected once the server has answered one
  // of its messages (the client may see the handshake's answer before the
  // server has taken the page in).
  static bool Connected(webtest::Link& link) {
    // go_nothing is not bound, but its rejection still carries the id "ready", and any reply
    // proves the server has added the page.
    if (!link.Send(R"({"call":"go_nothing","id":"ready","args":[]})")) return false;
    auto reply = link.Receive(10s);
    return reply && reply->find(R"("id":"ready")") != std::string::npos;
  }

  static std::string Call(const std::string& name, const std::string& id, const std::string& args) {
    return json{{"call", name}, {"id", id}, {"args", json::parse(args)}}.dump();
  }

  // The next message that parses as JSON; null JSON when none came in time.
  static json Next(webtest::Link& link) {
    auto text = link.Receive(10s);
    if (!text) return json();
    // Parsed without exceptions, so a frame that is not JSON gives a discarded value rather than a
    // throw.
    return json::parse(*text, nullptr, false);
  }

  std::unique_ptr<server::Listener> listener_;
  std::unique_ptr<BridgeWindow> window_;
  vdm::ServerHandler server_;
  std::thread loop_;
  int port_ = 0;
  std::string token_;
};

TEST_F(BridgeWindowTest, TheAddressCarriesAFreshTokenInItsFragment) {
  // The token is 64 lowercase hexadecimal characters, and another window gets a different one.
  ASSERT_EQ(token_.size(), 64u);
  EXPECT_EQ(token_.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(window_->Address(), "http://127.0.0.1:" + std::to_string(port_) + "/#token=" + token_);
  window_->Navigate("http://127.0.0.1:" + std::to_string(port_) + "/index.html");
  EXPECT_EQ(window_->Address(), "http://127.0.0.1:" + std::to_string(port_) + "/index.html#token=" + token_);
  auto [other, error] = NewBridgeWindow(port_);
  ASSERT_FALSE(error);
  EXPECT_EQ(other->Address().find(token_), std::string::npos);
}

TEST_F(BridgeWindowTest, PagesWithoutTheTokenOrFromElsewhereAreRefusedAndLogged) {
  ASSERT_FALSE(window_->Bind("go_ping", [](const std::string&, const std::string&) {
    return webview::BindReply{0, "\"pong\""};
  }));
  Start();
  const std::string ours = Origin();
  const std::string port = std::to_string(port_);
  struct Case {
    const char* what;
    std::map<std::string, std::string> fields;
    std::string host;
    std::string logged;
  };
  // Every case must be refused, with its reason in the log. The one-digit-short token shows that
  // part of the right token is not enough. The last case sends a Host header that names another
  // address while the Origin carries that same name.
  const Case cases[] = {
      {"no token", {{"Origin", ours}, {"Sec-WebSocket-Protocol", "arvix-bridge"}}, "", "no token"},
      {"no protocol at all", {{"Origin", ours}}, "", "was not offered"},
      {"wrong token",
       {{"Origin", ours}, {"Sec-WebSocket-Protocol", "arvix-bridge, token." + std::string(64, '0')}},
       "",
       "wrong token"},
      {"token one digit short",
       {{"Origin", ours}, {"Sec-WebSocket-Protocol", "arvix-bridge, token." + token_.substr(1)}},
       "",
       "wrong token"},
      {"no Origin", {{"Sec-WebSocket-Protocol", "arvix-bridge, token." + token_}}, "", "no Origin"},
      {"another site's Origin",
       {{"Origin", "http://evil.example"}, {"Sec-WebSocket-Protocol", "arvix-bridge, token." + token_}},
       "",
       "is not this manager's page"},
      {"an Origin that only starts like ours",
       {{"Origin", ours + ".evil.example"}, {"Sec-WebSocket-Protocol", "arvix-bridge, token." + token_}},
       "",
       "is not this manager's page"},
      {"https Origin",
       {{"Origin", "https://127.0.0.1:" + port}, {"Sec-WebSocket-Protocol", "arvix-bridge, token." + token_}},
       "",
       "is not this manager's page"},
      {"a rebinding Host",
       {{"Origin", "http://evil.example:" + port}, {"Sec-WebSocket-Protocol", "arvix-bridge, token." + token_}},
       "evil.example:" + port,
       "Host \"evil.example:" + port + "\" is not this server's address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    arvix::logging::CapturedLog log;
    // A refused handshake gives no link.
    EXPECT_EQ(webtest::OpenLinkWith(port_, "/bridge/socket", c.fields, c.host), nullptr);
    // The refusal is logged on a server thread, so the test waits for it.
    ASSERT_TRUE(log.WaitFor(L"refused", 5s));
    bool found = false;
    for (const auto& [severity, line] : log.Lines()) {
      const std::string text(line.begin(), line.end());
      // No log line of any case may hold the token.
      EXPECT_EQ(text.find(token_), std::string::npos) << "the token reached the log";
      if (text.find("refused") != std::string::npos) {
        // Refusals are logged at severity 3.
        EXPECT_EQ(severity, 3);
        found = found || text.find(c.logged) != std::string::npos;
      }
    }
    EXPECT_TRUE(found) << "no refusal that says \"" << c.logged << "\"";
  }
  // The right page still gets in.
  auto link = OpenPage(token_);
  // After nine refusals the right token is still accepted: refusals lock nobody out.
  ASSERT_NE(link, nullptr);
  ASSERT_TRUE(link->Send(Call("go_ping", "1", "[]")));
  EXPECT_EQ(Next(*link), json::parse(R"({"id":"1","status":0,"result":"pong"})"));
}

TEST_F(BridgeWindowTest, BoundCallsRunOnTheWindowThreadAndEachPageGetsItsOwnReplies) {
  std::thread::id handler_thread;
  ASSERT_FALSE(window_->Bind("go_echo", [&](const std::string& seq, const std::string& request) {
    handler_thread = std::this_thread::get_id();
    // The handler echoes its sequence id and arguments so the test sees exactly what the hub
    // passed.
    return webview::BindReply{0, json{{"seq", seq}, {"args", json::parse(request)}}.dump()};
  }));
  ASSERT_FALSE(window_->Bind("go_fail", [](const std::string&, const std::string&) {
    return webview::BindReply{-1, "\"it failed\""};
  }));
  ASSERT_FALSE(window_->Bind("go_broken", [](const std::string&, const std::string&) {
    return webview::BindReply{0, "{not json"};
  }));
  Start();
  auto first = OpenPage(token_);
  auto second = OpenPage(token_);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Both pages use the same sequence ids: the replies must not cross.
  ASSERT_TRUE(first->Send(Call("go_echo", "1", R"(["first", 1])")));
  ASSERT_TRUE(second->Send(Call("go_echo", "1", R"(["second", {"a": [2]}])")));
  // Both pages used the id "1", and each gets only the reply to its own call.
  EXPECT_EQ(Next(*first), json::parse(R"({"id":"1","status":0,"result":{"seq":"1","args":["first",1]}})"));
  EXPECT_EQ(Next(*second), json::parse(R"({"id":"1","status":0,"result":{"seq":"1","args":["second",{"a":[2]}]}})"));
  // The handler ran on the loop's thread, not on a server thread.
  EXPECT_EQ(handler_thread, loop_.get_id());

  ASSERT_TRUE(first->Send(Call("go_fail", "2", "[]")));
  // The handler's status -1 and its JSON result reach the page unchanged.
  EXPECT_EQ(Next(*first), json::parse(R"({"id":"2","status":-1,"result":"it failed"})"));
  ASSERT_TRUE(first->Send(Call("go_broken", "3", "[]")));
  // "{not json" fails ReplyMessage's check, so the call is rejected despite status 0.
  EXPECT_EQ(Next(*first), json::parse(R"({"id":"3","status":-1,"result":"the reply is not JSON text"})"));
  ASSERT_TRUE(first->Send(Call("go_unknown", "4", "[]")));
  EXPECT_EQ(Next(*first), json::parse(R"({"id":"4","status":-1,"result":"go_unknown is not a bound function"})"));
  // A malformed message is dropped; the page's next call is still answered.
  ASSERT_TRUE(first->Send(R"({"call":"go_echo","args":"no"})"));
  ASSERT_TRUE(first->Send(Call("go_echo", "5", "[]")));
  EXPECT_EQ(Next(*first)["id"], "5");
}

TEST_F(BridgeWindowTest, EvalReachesEveryConnectedPageAndTitlesReachLateComers) {
  Start();
  auto first = OpenPage(token_);
  auto second = OpenPage(token_);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Both pages must be in the hub's page list before the broadcast, or it could miss one.
  ASSERT_TRUE(Connected(*first));
  ASSERT_TRUE(Connected(*second));
  // Eval belongs to the window thread: go through Dispatch as the manager does.
  std::promise<void> sent;
  // Eval and SetTitle run on the window thread through Dispatch; the promise tells the test both
  // have been sent.
  window_->Dispatch([&] {
    window_->Eval("document.ReloadDevices()");
    window_->SetTitle("Arvix \"Driver\"");
    sent.set_value();
  });
  ASSERT_EQ(sent.get_future().wait_for(10s), std::future_status::ready);
  for (auto* link : {first.get(), second.get()}) {
    // Each page gets both messages in the order they were sent: the eval, then the title.
    EXPECT_EQ(Next(*link), json::parse(R"j({"eval":"document.ReloadDevices()"})j"));
    EXPECT_EQ(Next(*link), json::parse(R"({"title":"Arvix \"Driver\""})"));
  }
  auto third = OpenPage(token_);
  ASSERT_NE(third, nullptr);
  // A page that connects after SetTitle gets the title from on_open as its first message.
  EXPECT_EQ(Next(*third), json::parse(R"({"title":"Arvix \"Driver\""})"));
}

TEST_F(BridgeWindowTest, ThePageStartsWithTheBridgeAndTheInitScriptsBeforeItsOwnScripts) {
  ASSERT_FALSE(window_->Bind("go_getDevicesCount", [](const std::string&, const std::string&) {
    return webview::BindReply{};
  }));
  // The first script contains "</script>" to show it is escaped rather than ending the element
  // early.
  window_->Init("const GO_EMBEDED_APP = true; var closing = '</script>';");
  window_->Init("window.second = 2;");
  Start();
  auto page = webtest::Http(port_, "GET", "/");
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  const std::string& html = page->body;
  const size_t head = html.find("<head>");
  const size_t names = html.find(R"(window.__arvixBridgeNames=["go_getDevicesCount"];)");
  const size_t client = html.find("/bridge/socket");
  // The escaped form "<\/script>" sits in the page, followed by the element's real end tag.
  const size_t first_init = html.find("const GO_EMBEDED_APP = true; var closing = '<\\/script>';</script>");
  const size_t second_init = html.find("<script>window.second = 2;</script>");
  ASSERT_NE(head, std::string::npos);
  ASSERT_NE(names, std::string::npos);
  ASSERT_NE(first_init, std::string::npos);
  ASSERT_NE(second_init, std::string::npos);
  // The order checked is <head>, the names, the client script (which mentions the socket path),
  // then the Init scripts in the order they were added.
  EXPECT_LT(head, names);
  EXPECT_LT(names, client);
  EXPECT_LT(client, first_init);
  EXPECT_LT(first_init, second_init);
  // Every other script of the page comes later.
  const size_t page_script = html.find("<script", second_init + 1);
  ASSERT_NE(page_script, std::string::npos);
  // The first <script in the whole page is the bridge's names element.
  EXPECT_EQ(html.find("<script>window.__arvixBridgeNames"), html.find("<script"));
  // The page never holds the token; it arrives only through the address's fragment.
  EXPECT_EQ(html.find(token_), std::string::npos) << "the token must not be in the page";
  // no-store keeps a browser from reusing a page that carries another run's Init scripts.
  EXPECT_EQ(page->fields["cache-control"], "no-store");
  // Files that are no pages are served unchanged.
  auto script = webtest::Http(port_, "GET", "/js/base.js");
  ASSERT_TRUE(script);
  // A script file is not text/html, so the middleware leaves it unchanged.
  EXPECT_EQ(script->body.find("__arvixBridgeNames"), std::string::npos);
}

TEST_F(BridgeWindowTest, APageThatLeavesDuringItsCallNeitherCrashesNorBlocksTheLoop) {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool release = false;
  ASSERT_FALSE(window_->Bind("go_slow", [&](const std::string&, const std::string&) {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    // The handler blocks until the test releases it, or for 10 seconds at most, after signalling
    // through entered that it is running.
    changed.wait_for(lock, 10s, [&] { return release; });
    return webview::BindReply{0, "\"late\""};
  }));
  ASSERT_FALSE(window_->Bind("go_ping", [](const std::string&, const std::string&) {
    return webview::BindReply{0, "\"pong\""};
  }));
  Start();
  auto leaving = OpenPage(token_);
  ASSERT_NE(leaving, nullptr);
  ASSERT_TRUE(leaving->Send(Call("go_slow", "1", "[]")));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return entered; }));
  }
  // Closing the link here makes on_close erase the page while its call runs, so SendTo finds no
  // page and drops the reply.
  leaving.reset();  // the page goes while its call runs
  std::this_thread::sleep_for(100ms);  // let the server see it go before the reply
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  // The loop is still serving: a new page's ping is answered once the slow handler has returned.
  auto staying = OpenPage(token_);
  ASSERT_NE(staying, nullptr);
  ASSERT_TRUE(staying->Send(Call("go_ping", "7", "[]")));
  EXPECT_EQ(Next(*staying), json::parse(R"({"id":"7","status":0,"result":"pong"})"));
}

TEST_F(BridgeWindowTest, DispatchesFromManyThreadsRunOnceEachInTheirOrder) {
  Start();
  std::mutex mutex;
  // Each entry records which thread dispatched the task and its index on that thread.
  std::vector<std::pair<int, int>> ran;  // (thread, index)
  std::vector<std::thread> threads;
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        window_->Dispatch([&, t, i] {
          std::lock_guard lock(mutex);
          ran.emplace_back(t, i);
        });
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::promise<void> drained;
  // Queued after all the threads have joined, so once it runs every earlier task has run.
  window_->Dispatch([&] { drained.set_value(); });
  ASSERT_EQ(drained.get_future().wait_for(10s), std::future_status::ready);
  std::lock_guard lock(mutex);
  ASSERT_EQ(ran.size(), static_cast<size_t>(kThreads * kEach));
  std::vector<int> next(kThreads, 0);
  // Within each thread the indices must come 0, 1, 2 and so on; how the threads interleave is
  // free.
  for (const auto& [t, i] : ran) EXPECT_EQ(i, next[t]++) << "thread " << t;
}

TEST_F(BridgeWindowTest, DispatchesQueuedBeforeRunRunOnceItStartsAndTerminateEndsIt) {
  std::atomic<int> count{0};
  // Tasks dispatched before Run wait in the queue; Run here takes over the test thread.
  window_->Dispatch([&] { ++count; });
  window_->Dispatch([&] {
    ++count;
    window_->Terminate();
  });
  window_->Run();  // returns because of the second task
  EXPECT_EQ(count.load(), 2);
}

TEST_F(BridgeWindowTest, DestroyClosesTheOpenPagesAndRefusesNewOnes) {
  Start();
  auto page = OpenPage(token_);
  ASSERT_NE(page, nullptr);
  // The loop is stopped first so no task runs during Destroy.
  StopLoop();
  arvix::logging::CapturedLog log;
  window_->Destroy();
  // The page's link ends without another message, and a new page is refused with "the window is
  // closed" in the log.
  EXPECT_FALSE(page->Receive(10s).has_value());
  EXPECT_EQ(OpenPage(token_), nullptr);
  EXPECT_TRUE(log.WaitFor(L"the window is closed", 5s));
}

TEST_F(BridgeWindowTest, APageThatNeverReadsIsDroppedOnceItsUnreadRepliesPassTheBound) {
  // A JSON string of 65,536 'x' characters plus its two quotes: 65,538 bytes per reply.
  const std::string big = json(std::string(64 << 10, 'x')).dump();
  ASSERT_FALSE(window_->Bind("go_big", [&](const std::string&, const std::string&) {
    return webview::BindReply{0, big};
  }));
  ASSERT_FALSE(window_->Bind("go_ping", [](const std::string&, const std::string&) {
    return webview::BindReply{0, "\"pong\""};
  }));
  Start();
  arvix::logging::CapturedLog log;
  auto greedy = OpenPage(token_);
  ASSERT_NE(greedy, nullptr);
  // Asks for five times the bound in replies without reading any of them
  // (the socket buffers hold a few megabytes of them at most).
  const size_t calls = 5 * kMaxQueuedBytes / big.size();
  size_t sent = 0;
  // Sending stops once the drop is logged or a send fails, whichever comes first.
  while (sent < calls && !log.Contains(L"dropped the socket of page")) {
    if (!greedy->Send(Call("go_big", std::to_string(sent), "[]"))) break;
    ++sent;
  }
  ASSERT_TRUE(log.WaitFor(L"dropped the socket of page", 20s)) << sent << " calls sent";
  // Only what was written before the drop arrives; then the link ends.
  size_t received = 0;
  while (auto message = greedy->Receive(10s)) received += message->size();
  // Fewer bytes arrive than all the replies asked for, because the rest were never written.
  EXPECT_LT(received, sent * big.size());
  size_t drops = 0;
  for (const auto& [severity, line] : log.Lines()) {
    if (line.find(L"dropped the socket of page") == std::wstring::npos) continue;
    ++drops;
    EXPECT_EQ(severity, 3);
  }
  // The drop is logged exactly once, at severity 3.
  EXPECT_EQ(drops, 1u);
  // The manager goes on serving other pages.
  auto polite = OpenPage(token_);
  ASSERT_NE(polite, nullptr);
  ASSERT_TRUE(polite->Send(Call("go_ping", "1", "[]")));
  EXPECT_EQ(Next(*polite), json::parse(R"({"id":"1","status":0,"result":"pong"})"));
}

TEST_F(BridgeWindowTest, NamesThatAreNoScriptIdentifiersCannotBeBound) {
  const auto reply = [](const std::string&, const std::string&) { return webview::BindReply{}; };
  // Bind returns an empty error for a valid name and a non-empty error for each invalid one.
  EXPECT_FALSE(window_->Bind("go_ok$1", reply));
  for (const char* name : {"", "1go", "go-x", "a b", "x;alert(1)"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(window_->Bind(name, reply));
  }
  // A null handler is refused with this exact text.
  EXPECT_EQ(window_->Bind("go_none", nullptr).Text(), "only functions can be bound");
  // The bridge has no native window, so its handle is empty.
  EXPECT_FALSE(window_->NativeHandle());
}

}  // namespace
}  // namespace bridge
