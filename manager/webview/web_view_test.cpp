/*
 * Tests the WebView binding layer against a FakeWindow that records every bind, start-up script,
 * evaluated script, forwarded operation and queued task in a WindowLog it shares with the fixture,
 * and against the in-memory FakeDevices store. The fixture creates real parameter stores while its
 * TempSystemRoot is held, fills DesktopActions with lambdas over its own fields, and builds the
 * view through NewWebView. Tests then call bound handlers straight from the log with JSON argument
 * arrays and check the reply's status and text. Dispatched tasks stay queued until a test calls
 * RunTasks, which plays the window thread.
 */
#include "webview/web_view.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <mutex>

#include "common/logging/captured_log.h"
#include "common/testing/temp_system_root.h"
#include "platform/process.h"
#include "tools/crypto/crypto.h"
#include "webview/console_text.h"
#include "webview/web_view_test_support.h"

namespace webview {
namespace {

using nlohmann::json;
using webviewtest::FakeDevices;

// What a fake window was asked to do.
struct WindowLog {
  // Names in the order Bind accepted them, so the registration order can be compared as a whole.
  std::vector<std::string> bound;
  // Keyed by name: Call looks handlers up here, and Bind uses it to refuse a name bound twice.
  std::map<std::string, BoundCallHandler> handlers;
  std::vector<std::string> inits;
  std::vector<std::string> evals;
  // Forwarded window operations as text, such as "SetTitle T", so their order can be checked.
  std::vector<std::string> calls;
  // Dispatch may be called from any thread, so the queue is guarded; the other fields are touched
  // only from the test thread.
  std::mutex tasks_mu;
  std::deque<std::function<void()>> tasks;

  // Takes each task under the lock but runs it after releasing the lock, so a task that dispatches
  // again neither deadlocks nor is lost: the loop keeps going until the queue is empty.
  void RunTasks() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(tasks_mu);
        if (tasks.empty()) return;
        task = std::move(tasks.front());
        tasks.pop_front();
      }
      task();
    }
  }
};

class FakeWindow final : public Window {
 public:
  explicit FakeWindow(std::shared_ptr<WindowLog> log) : log(std::move(log)) {}
  errors::Error Bind(const std::string& name, BoundCallHandler handler) override {
    // NewWebView ignores bind failures, so a duplicate would show up only as a name missing from
    // `bound`.
    if (log->handlers.contains(name)) return errors::New("bound already: " + name);
    log->bound.push_back(name);
    log->handlers.emplace(name, std::move(handler));
    return {};
  }
  void Destroy() override { log->calls.push_back("Destroy"); }
  // Only queues, so a test can tell that nothing ran on the calling thread.
  void Dispatch(std::function<void()> task) override {
    std::lock_guard lock(log->tasks_mu);
    log->tasks.push_back(std::move(task));
  }
  void Eval(const std::string& script) override { log->evals.push_back(script); }
  void Init(const std::string& script) override { log->inits.push_back(script); }
  void Navigate(const std::string& url) override { log->calls.push_back("Navigate " + url); }
  void Run() override { log->calls.push_back("Run"); }
  void SetHtml(const std::string&) override { log->calls.push_back("SetHtml"); }
  void SetSize(int, int, Hint) override { log->calls.push_back("SetSize"); }
  void SetTitle(const std::string& title) override { log->calls.push_back("SetTitle " + title); }
  void Terminate() override { log->calls.push_back("Terminate"); }
  // A fixed value, so the test can see the handle pass through WebView unchanged.
  platform::NativeWindow NativeHandle() const override { return platform::NativeWindow{42}; }

 private:
  std::shared_ptr<WindowLog> log;
};

class WebViewTest : public ::testing::Test {
 protected:
  // The stores come first because NewWebView borrows them by reference; a failed ASSERT here stops
  // the test before the view is built.
  void SetUp() override {
    auto [p, perr] = parameters::NewParametersManager("arvix", {});
    ASSERT_FALSE(perr) << perr.Text();
    auto [u, uerr] = parameters::NewUserParametersManager("arvix", {});
    ASSERT_FALSE(uerr) << uerr.Text();
    params = std::move(p);
    user_params = std::move(u);
    // The lambdas capture the fixture, so a test can change elevated, running or open_error after
    // construction and the bound functions see the new values.
    actions.is_elevated = [this] { return elevated; };
    actions.start_as_admin = [this] { ++relaunches; };
    actions.open_url = [this](const std::string& url) {
      opened.push_back(url);
      return open_error;
    };
    actions.open_event_viewer = [this](const std::string& source) { viewer_source = source; };
    actions.service_running = [this] { return running; };
    // Becomes GetName's value and the source passed to open_event_viewer.
    app.LogName = "Arvix.drv";
    // The log is shared, so the fixture can still read it while the view owns the window.
    view = NewWebView(std::make_unique<FakeWindow>(log), store, *params, *user_params, app, actions);
  }
  void TearDown() override {
    // The view goes first, so it is gone before the stores it borrows are closed.
    view.reset();
    if (params) params->Close();
    if (user_params) user_params->Close();
  }

  // Passes "1" as the sequence id. An unbound name records a failure and returns the default reply
  // (status 0, "null"), so the calling test fails rather than crashes.
  BindReply Call(const std::string& name, const std::string& request) {
    auto found = log->handlers.find(name);
    if (found == log->handlers.end()) {
      ADD_FAILURE() << name << " is not bound";
      return {};
    }
    return found->second("1", request);
  }
  // The rejection text of a failed call.
  std::string Rejection(const std::string& name, const std::string& request) {
    // A rejection's result is a JSON string, so it is parsed to get the bare text. A success
    // returns "" after the EXPECT has already failed.
    const BindReply reply = Call(name, request);
    EXPECT_EQ(reply.status, -1) << name << " " << request << " answered " << reply.result;
    return reply.status == -1 ? json::parse(reply.result).get<std::string>() : "";
  }

  arvix::testing::TempSystemRoot root;
  std::unique_ptr<parameters::ParametersManager> params;
  std::unique_ptr<parameters::UserParametersManager> user_params;
  FakeDevices store;
  vdm::AppDescription app;
  DesktopActions actions;
  bool elevated = false;
  bool running = false;
  int relaunches = 0;
  std::vector<std::string> opened;
  errors::Error open_error;
  std::string viewer_source;
  std::shared_ptr<WindowLog> log = std::make_shared<WindowLog>();
  std::unique_ptr<WebView> view;
};

// NewWebView adds newWebView's five bindings before its own eighteen, so the expected list is that
// order end to end.
TEST_F(WebViewTest, TheBindingsAndTheStartupScriptAreRegisteredInOrder) {
  EXPECT_EQ(log->bound, (std::vector<std::string>{
                            "go_console_error", "go_console_warn", "go_console_log", "go_isElevated",
                            "go_StartAsAdmin", "go_getDevicesCount", "go_getDeviceAt", "go_getDevice",
                            "go_getAllDevices", "go_removeDevice", "go_removeAllDevices", "go_addDevice",
                            "go_updateDevice", "go_getAllParameters", "go_getUserAllParameters",
                            "go_setAllParameters", "go_setUserAllParameters", "go_openDevice", "go_openBrower",
                            "go_openEventViewer", "go_getServiceRunning", "go_setTheme", "go_setRefreshRate"}));
  ASSERT_EQ(log->inits.size(), 1u);
  const std::string& script = log->inits[0];
  EXPECT_NE(script.find("const GO_EMBEDED_APP = true;"), std::string::npos);
  for (const char* forward : {"console.goerror = function (...args) { go_console_error(args); };",
                              "console.gowarn = function (...args) { go_console_warn(args); };",
                              "console.golog = function (...args) { go_console_log(args); };"}) {
    EXPECT_NE(script.find(forward), std::string::npos) << forward;
  }
  // SetWebView must have been called with the new object.
  EXPECT_EQ(store.view, view.get()) << "the device store is given the WebView";
  EXPECT_EQ(view->GetName(), "Arvix.drv");
}

// A wrong number of arguments is refused with one fixed text, and a wrong type with the decoder's
// text. The console functions accept any count, from none up to mixed nested values, and always
// resolve with null.
TEST_F(WebViewTest, ArgumentCountsAreChecked) {
  EXPECT_EQ(Rejection("go_getDeviceAt", "[]"), "function arguments mismatch");
  EXPECT_EQ(Rejection("go_getDeviceAt", "[0,1]"), "function arguments mismatch");
  EXPECT_EQ(Rejection("go_getDevicesCount", "[1]"), "function arguments mismatch");
  EXPECT_EQ(Rejection("go_setTheme", R"([1])"), "json: cannot unmarshal number into value of type string");
  for (const char* request : {"[]", R"(["a"])", R"(["a",1,{"k":null},[true]])"}) {
    EXPECT_EQ(Call("go_console_log", request).status, 0) << request;
    EXPECT_EQ(Call("go_console_error", request).result, "null") << request;
  }
}

// CapturedLog collects every log line while it lives.
TEST_F(WebViewTest, TheConsoleFunctionsLogTheirArgumentsAtTheirSeverities) {
  arvix::logging::CapturedLog capture;
  // What console.golog("a", 1) sends: its arguments as one list.
  for (const char* name : {"go_console_error", "go_console_warn", "go_console_log"}) {
    EXPECT_EQ(Call(name, R"([["a",1]])").result, "null");
  }
  EXPECT_EQ(Call("go_console_log", R"([])").result, "null");
  // Only the page's lines: the stores' watch tasks may log at the same time.
  std::vector<std::pair<int, std::wstring>> page_lines;
  for (const auto& line : capture.Lines()) {
    if (line.second.starts_with(L"[WEBVIEW]")) page_lines.push_back(line);
  }
  // Each function logs at its own level, in call order. The text is ConsoleText of the whole
  // argument array, so the single list argument ["a",1] prints as [[a 1]] and no arguments print
  // as [].
  EXPECT_EQ(page_lines, (std::vector<std::pair<int, std::wstring>>{{2, L"[WEBVIEW] [[a 1]]"},
                                                                       {3, L"[WEBVIEW] [[a 1]]"},
                                                                       {4, L"[WEBVIEW] [[a 1]]"},
                                                                       {4, L"[WEBVIEW] []"}}));
}

// Object keys print sorted ("a" before "b"), null prints as <nil>, and 1e21 prints as 1e+21.
TEST_F(WebViewTest, TheConsoleFunctionsLogTheArgumentsInTheManagersForm) {
  EXPECT_EQ(ConsoleText(json::parse(R"(["a",1,2.5,true,null,{"b":1,"a":[1e21]}])")),
            "[a 1 2.5 true <nil> map[a:[1e+21] b:1]]");
}

TEST_F(WebViewTest, DevicesReachThePageWithTheirPasswordHidden) {
  // An empty store answers null, not [].
  EXPECT_EQ(Call("go_getAllDevices", "[]").result, "null") << "no devices: null, not an empty list";
  EXPECT_EQ(Call("go_getDevicesCount", "[]").result, "0");

  // The stored password is the encrypted text. The page must get only kHiddenMarker in its place
  // from all three getters.
  const std::string encrypted = crypto::Encrypt("secret").first;
  store.list.push_back({"ROOT#MEDIA#0000", "Studio", {encrypted}, "g", 8080});
  const json expected = {{"UUID", "ROOT#MEDIA#0000"}, {"Name", "Studio"}, {"AdminPassword", crypto::kHiddenMarker},
                         {"Groups", "g"}, {"HttpPort", 8080}};
  EXPECT_EQ(json::parse(Call("go_getAllDevices", "[]").result), json::array({expected}));
  EXPECT_EQ(json::parse(Call("go_getDeviceAt", "[0]").result), expected);
  EXPECT_EQ(json::parse(Call("go_getDevice", R"(["ROOT#MEDIA#0000"])").result), expected);
  // Checks that the encrypted text does not appear anywhere in the reply, not just in the
  // AdminPassword field.
  EXPECT_EQ(Call("go_getDeviceAt", "[0]").result.find(encrypted), std::string::npos);
  EXPECT_EQ(Call("go_getDevicesCount", "[]").result, "1");
}

TEST_F(WebViewTest, StoreRejectionsReachThePageAsTheirTexts) {
  // The store's error text reaches the page unchanged as the rejection.
  EXPECT_EQ(Rejection("go_getDevice", R"(["ROOT#NOPE"])"), "device not found: ROOT#NOPE");
  EXPECT_EQ(Rejection("go_getDeviceAt", "[3]"), "index out of range");
  EXPECT_EQ(Rejection("go_removeDevice", R"(["X"])"), "cannot remove X");
  // RemoveAllDevices succeeding resolves with null.
  EXPECT_EQ(Call("go_removeAllDevices", "[]").result, "null");
}

// store.locks and store.unlocks count LockRegistry and UnlockRegistry calls across the whole test.
// Each add must leave them equal, even when the store fails.
TEST_F(WebViewTest, AddingLocksTheRegistryAndUnlocksItAlsoAfterAFailure) {
  store.add_error = errors::New("the service could not add the device");
  EXPECT_EQ(Rejection("go_addDevice", R"([{"Name":"new"}])"), "the service could not add the device");
  // Set inside AddWebDevice from the counters, so true means the lock was held during the add
  // itself.
  EXPECT_TRUE(store.locked_during_add);
  EXPECT_EQ(store.locks, 1);
  EXPECT_EQ(store.unlocks, 1);

  store.add_error = {};
  const BindReply added = Call("go_addDevice", R"([{"Name":"new","HttpPort":9000,"AdminPassword":"pw"}])");
  ASSERT_EQ(added.status, 0) << added.result;
  const json device = json::parse(added.result);
  EXPECT_EQ(device["UUID"], "ROOT#NEW");
  EXPECT_EQ(device["AdminPassword"], crypto::kHiddenMarker);
  EXPECT_EQ(store.locks, 2);
  EXPECT_EQ(store.unlocks, 2);
  ASSERT_EQ(store.list.size(), 1u);
  // The fake turns the typed password into the stored form with FromWebDevice, and Decrypt brings
  // back "pw".
  EXPECT_EQ(store.list[0].AdminPassword.Decrypt(), "pw") << "the typed password is stored encrypted";

  // The fake refuses updates while locks and unlocks differ, so success shows the binding held no
  // lock around the update.
  EXPECT_EQ(Call("go_updateDevice", R"([{"UUID":"ROOT#NEW","Name":"renamed"}])").status, 0)
      << "updates take no lock";
  // A negative HttpPort is refused while the argument is decoded, with the decoder's text.
  EXPECT_EQ(Rejection("go_addDevice", R"([{"HttpPort":-1}])"),
            "json: cannot unmarshal number into struct field devices.WebDevice.HttpPort");
}

TEST_F(WebViewTest, ParametersGoThroughTheStores) {
  // Without elevation, only the refusal can be checked; the rest of the test is skipped.
  if (!platform::IsElevated()) {
    EXPECT_EQ(Rejection("go_setAllParameters", R"([{"Groups":"a,b"}])"), "failed to save configuration in registry")
        << "the machine-wide store refuses an unelevated save";
    GTEST_SKIP() << "saving the global parameters needs an elevated process";
  }
  // The extra key "X" does not make the call fail.
  const BindReply set = Call("go_setAllParameters",
                             R"([{"AdminPassword":"admin","Groups":"a,b","StartupCheckUpdate":false,"X":1}])");
  ASSERT_EQ(set.status, 0) << set.result;
  const json read = json::parse(Call("go_getAllParameters", "[]").result);
  EXPECT_EQ(read["Groups"], "a,b");
  EXPECT_EQ(read["StartupCheckUpdate"], false);
  // Hidden from the page but stored: the store itself decrypts the password back to "admin".
  EXPECT_EQ(read["AdminPassword"], crypto::kHiddenMarker);
  EXPECT_EQ(params->GetAllParameters().AdminPassword.Decrypt(), "admin");

  ASSERT_EQ(Call("go_setUserAllParameters", R"([{"SelectedGroups":"a","ActiveSearch":true,"Search":"mic"}])").status,
            0);
  // ActiveGroups was never sent and reads back as false.
  EXPECT_EQ(json::parse(Call("go_getUserAllParameters", "[]").result),
            json({{"SelectedGroups", "a"}, {"ActiveGroups", false}, {"ActiveSearch", true}, {"Search", "mic"}}));
  EXPECT_EQ(Rejection("go_setUserAllParameters", R"([{"ActiveGroups":"yes"}])"),
            "json: cannot unmarshal string into struct field parameters.UserParameters.ActiveGroups");
}

TEST_F(WebViewTest, DesktopActionsAreReachedWithTheirArguments) {
  EXPECT_EQ(Call("go_isElevated", "[]").result, "false");
  elevated = true;
  EXPECT_EQ(Call("go_isElevated", "[]").result, "true");
  EXPECT_EQ(Call("go_StartAsAdmin", "[]").result, "null");
  EXPECT_EQ(relaunches, 1);
  EXPECT_EQ(Call("go_getServiceRunning", "[]").result, "false");
  running = true;
  EXPECT_EQ(Call("go_getServiceRunning", "[]").result, "true");
  EXPECT_EQ(Call("go_openEventViewer", "[]").result, "null");
  EXPECT_EQ(viewer_source, "Arvix.drv");

  EXPECT_EQ(Call("go_openDevice", "[8080]").status, 0);
  EXPECT_EQ(Call("go_openBrower", R"(["https://example.org/a?b"])").status, 0);
  EXPECT_EQ(opened, (std::vector<std::string>{"http://127.0.0.1:8080", "https://example.org/a?b"}));
  open_error = errors::New("no browser");
  // open_url's error becomes the rejection text.
  EXPECT_EQ(Rejection("go_openBrower", R"(["http://x"])"), "no browser");

  opened.clear();
  // opened was cleared, so the final check shows that both refusals return before open_url is
  // called.
  EXPECT_EQ(Rejection("go_openBrower", R"(["file:///etc/passwd"])"),
            R"(not opening "file:///etc/passwd": only http and https addresses are opened)");
  // 70000 is above the largest TCP port, 65535, so it is refused.
  EXPECT_EQ(Rejection("go_openDevice", "[70000]"), "not opening HTTP port 70000");
  EXPECT_TRUE(opened.empty()) << "refused addresses never reach the opener";
}

TEST_F(WebViewTest, EmptyDesktopActionsDoNothing) {
  // A default DesktopActions, with is_elevated also set to null explicitly.
  DesktopActions none;
  none.is_elevated = nullptr;
  FakeDevices other;
  auto log2 = std::make_shared<WindowLog>();
  // A second view, over its own store and log, so the fixture's view and store are left untouched.
  auto bare = NewWebView(std::make_unique<FakeWindow>(log2), other, *params, *user_params, app, none);
  for (const char* name : {"go_isElevated", "go_getServiceRunning"}) {
    // With no action set, the query functions answer false and the others answer null;
    // go_openDevice still resolves.
    EXPECT_EQ(log2->handlers.at(name)("1", "[]").result, "false") << name;
  }
  for (const char* name : {"go_StartAsAdmin", "go_openEventViewer"}) {
    EXPECT_EQ(log2->handlers.at(name)("1", "[]").result, "null") << name;
  }
  EXPECT_EQ(log2->handlers.at("go_openDevice")("1", "[80]").status, 0);
}

TEST_F(WebViewTest, ThemeAndRefreshRateGoIntoTheWindowConfigurationOnceItIsSet) {
  // Refused until SetFileConfig is called. Afterwards both values are written into the given
  // configuration.
  EXPECT_EQ(Rejection("go_setTheme", R"(["light"])"), "no window configuration to store the theme in");
  vdm::FileConfig config;
  view->SetFileConfig(&config);
  EXPECT_EQ(Call("go_setTheme", R"(["light"])").status, 0);
  EXPECT_EQ(Call("go_setRefreshRate", "[50]").status, 0);
  EXPECT_EQ(config.UserParam.Theme, "light");
  EXPECT_EQ(config.UserParam.RefreshRate, 50);
}

TEST_F(WebViewTest, ChangeScriptsAreEvaluatedThroughDispatch) {
  view->ReloadDevices();
  view->ReloadParameters();
  view->ServiceRunning(true);
  view->ServiceRunning(false);
  // Each helper only dispatches, so no script runs until the queued tasks are run.
  EXPECT_TRUE(log->evals.empty()) << "nothing runs before the window thread takes the tasks";
  log->RunTasks();
  // Tasks run in the order they were queued, with true and false written into the service script.
  EXPECT_EQ(log->evals, (std::vector<std::string>{"document.ReloadDevices()", "document.ReloadParameters();",
                                                  "document.ServiceRunning(true);",
                                                  "document.ServiceRunning(false);"}));
}

TEST_F(WebViewTest, WindowOperationsAreForwardedAndCloseEndsTheLoopThenDestroysOnce) {
  view->SetTitle("T");
  view->Navigate("http://127.0.0.1:1/index.html");
  view->Run();
  EXPECT_EQ(view->NativeHandle().value, 42u);
  view->Close();
  // The second Close adds nothing: Terminate and Destroy appear once each, in that order, after
  // the forwarded calls.
  view->Close();
  EXPECT_EQ(log->calls, (std::vector<std::string>{"SetTitle T", "Navigate http://127.0.0.1:1/index.html", "Run",
                                                  "Terminate", "Destroy"}));
  // After Close, the helpers queue nothing.
  view->ReloadDevices();
  EXPECT_TRUE(log->tasks.empty()) << "no scripts for a closed window";
  view.reset();
  // Destroying the view leaves the store's recorded view null.
  EXPECT_EQ(store.view, nullptr) << "the store forgets the WebView with it";
}

}  // namespace
}  // namespace webview
