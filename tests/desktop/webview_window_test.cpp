// The web view window and the window tools on a real display (run through
// run_on_desktop: Xvfb, openbox, a private session bus). One window serves
// every case, because starting WebKit is slow; each case loads its own page.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "page_server.h"
#include "platform/process.h"
#include "platform/process_runner.h"
#include "platform/tray.h"
#include "platform/webview.h"
#include "platform/window_capture.h"
#include "platform/window_tools.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using platform::NativeWindow;
using platform::WebViewWindow;

constexpr auto kDeadline = 20s;  // WebKit's first page load on a busy machine

// Named by process id in SetUpTestSuite and removed by the environment's TearDown; the profile
// test looks for the cookie store below it.
std::filesystem::path profile_folder;
// Null when creation failed; create_error then holds why, and every case skips in SetUp.
std::unique_ptr<WebViewWindow> window;
std::string create_error;

// What the page reported through the bound function "report", in order.
std::mutex reports_mutex;
std::vector<std::string> reports;

// Returns a copy taken under the lock, so callers can iterate while the bound function keeps
// appending.
std::vector<std::string> Reports() {
  std::lock_guard lock(reports_mutex);
  return reports;
}

bool Reported(const std::string& text) {
  for (const auto& r : Reports())
    if (r == text) return true;
  return false;
}

// kEndedElsewhere means Run returned before either the check or the ticker's deadline claimed the
// end, as when a close request the hook lets through ends the loop.
enum class RunEnd { kDone, kDeadline, kEndedElsewhere };

// Runs the window's loop until `done` holds (checked on the window thread
// every 20 ms), the deadline passes, or the loop ends by itself.
RunEnd RunLoop(std::function<bool()> done, std::chrono::milliseconds deadline) {
  // Held by shared_ptr because checks still queued when this call returns keep pointing at it.
  struct Shared {
    std::atomic<bool> finished{false};
    std::atomic<bool> met{false};
  };
  auto shared = std::make_shared<Shared>();
  // Each tick queues one check; done is only ever called on the window thread, so it can read
  // window-thread state without locks.
  std::jthread ticker([shared, done, deadline](std::stop_token stop) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!stop.stop_requested() && !shared->finished && std::chrono::steady_clock::now() < end) {
      window->Dispatch([shared, done] {
        // The exchange lets only the first party to claim the end call Terminate; any later queued
        // check sees finished and does nothing.
        if (!shared->finished && done() && !shared->finished.exchange(true)) {
          shared->met = true;
          window->Terminate();
        }
      });
      std::this_thread::sleep_for(20ms);
    }
    // Deadline reached: the ticker claims the end and terminates the loop; skipped once RunLoop
    // has asked it to stop, since the loop has already returned.
    if (!stop.stop_requested() && !shared->finished.exchange(true)) window->Terminate();
  });
  window->Run();
  // A previous value of true means a check or the deadline ended the loop; false means Run
  // returned for another reason. Setting it also ends the ticker's loop.
  const bool ours = shared->finished.exchange(true);
  ticker.request_stop();
  ticker.join();
  if (!ours) return RunEnd::kEndedElsewhere;
  // For example, a check that met done leaves met true and gives kDone; a passed deadline leaves
  // finished true and met false, giving kDeadline.
  return shared->met ? RunEnd::kDone : RunEnd::kDeadline;
}

bool RunUntil(std::function<bool()> done, std::chrono::milliseconds deadline = kDeadline) {
  return RunLoop(std::move(done), deadline) == RunEnd::kDone;
}

void ClearReports() {
  std::lock_guard lock(reports_mutex);
  reports.clear();
}

// Loads a page and waits until it reported "loaded".
void Load(const std::string& body, const std::string& head = "") {
  // Cleared first so that a "loaded" left by the previous page cannot satisfy the wait.
  ClearReports();
  window->SetHtml("<!doctype html><html><head>" + head + "</head><body>" + body +
                  "<script>report('loaded')</script></body></html>");
  ASSERT_TRUE(RunUntil([] { return Reported("loaded"); })) << "the page did not load";
}

// The shared window is destroyed before the program ends, while GTK still
// runs, not by the static destructors.
class WindowEnvironment : public ::testing::Environment {
 public:
  // Runs after every suite, while GTK is still usable; the profile folder is removed only once the
  // window that uses it is gone.
  void TearDown() override {
    window.reset();
    std::filesystem::remove_all(profile_folder);
  }
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new WindowEnvironment);

class WebViewWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The guard makes any later call a no-op whether creation succeeded or failed, so a failed
    // creation is not retried.
    if (window || !create_error.empty()) return;
    // The process id keeps concurrent runs apart; the removal clears leftovers of an earlier run
    // that had the same id.
    profile_folder = std::filesystem::temp_directory_path() / ("arvix-webview-profile-" + std::to_string(platform::CurrentProcessId()));
    std::filesystem::remove_all(profile_folder);
    // Set before Create so the window's profile is made in this folder.
    platform::SetEnvironmentVariable("WEBVIEW2_DATA_FOLDER", profile_folder.string());
    window = WebViewWindow::Create(false, &create_error);
    if (!window) return;
    // The request is the page's arguments as a JSON array; a string first argument is kept as is,
    // any other as its JSON text, so report(5) stores "5". Returning status 0 with null resolves
    // the page's promise.
    window->Bind("report", [](const std::string& seq, const std::string& request) {
      auto args = json::parse(request);
      {
        std::lock_guard lock(reports_mutex);
        reports.push_back(args.at(0).is_string() ? args.at(0).get<std::string>() : args.at(0).dump());
      }
      window->Return(seq, 0, "null");
    });
  }

  void SetUp() override {
    if (!window) GTEST_SKIP() << "no window could be made: " << create_error;
  }
};

TEST_F(WebViewWindowTest, BoundFunctionsResolveAndRejectByTheHostsReply) {
  std::string add_request;
  ASSERT_TRUE(window->Bind("hostAdd", [&](const std::string& seq, const std::string& request) {
    add_request = request;
    auto args = json::parse(request);
    // Status 0 resolves with the JSON value: hostAdd(2, 3) sends the request [2,3] and gets 5.
    window->Return(seq, 0, json(args.at(0).get<int>() + args.at(1).get<int>()).dump());
  }));
  ASSERT_TRUE(window->Bind("hostFail", [](const std::string& seq, const std::string&) {
    // A nonzero status rejects; the page sees the JSON string's content as the reason.
    window->Return(seq, 1, R"("no such device")");
  }));
  ASSERT_TRUE(window->Bind("hostBroken", [](const std::string& seq, const std::string&) {
    // The status is 0 but the value is not JSON; the page is expected to reject.
    window->Return(seq, 0, "{not json");
  }));
  // A name already bound, or one with spaces, is refused.
  EXPECT_FALSE(window->Bind("hostAdd", [](const std::string&, const std::string&) {})) << "bound twice";
  EXPECT_FALSE(window->Bind("not a name", [](const std::string&, const std::string&) {}));

  Load(R"(<script>
    hostAdd(2, 3).then(v => report('add resolved ' + JSON.stringify(v)), e => report('add rejected ' + e));
    hostFail({a: [1, "x"]}).then(v => report('fail resolved'), e => report('fail rejected ' + e));
    hostBroken().then(v => report('broken resolved'), e => report('broken rejected'));
  </script>)");
  // Load's own "loaded" is one of the four reports, with the three promise outcomes.
  ASSERT_TRUE(RunUntil([] { return Reports().size() >= 4; })) << ::testing::PrintToString(Reports());
  EXPECT_TRUE(Reported("add resolved 5"));
  EXPECT_TRUE(Reported("fail rejected no such device"));
  EXPECT_TRUE(Reported("broken rejected"));
  EXPECT_EQ(add_request, "[2,3]");
}

TEST_F(WebViewWindowTest, InitScriptsRunBeforePageScriptsOnEveryLoad) {
  // initRuns counts runs within one page; expecting 1 on each load shows the script runs once per
  // load. GO_PROBE, added by a later Init, must also be set before the page script.
  window->Init("window.initRuns = (window.initRuns || 0) + 1; window.pageSawInit = false;");
  const std::string probe = "<script>report('init ' + window.initRuns + ' ' + typeof GO_PROBE)</script>";
  window->Init("window.GO_PROBE = true;");
  Load(probe);
  EXPECT_TRUE(Reported("init 1 boolean")) << ::testing::PrintToString(Reports());
  // A second load, this time by URL: the scripts run again, once.
  ClearReports();
  window->Navigate("data:text/html," + std::string("<script>report('init ' + window.initRuns + ' ' + typeof "
                                                   "GO_PROBE)</script>"));
  ASSERT_TRUE(RunUntil([] { return !Reports().empty(); })) << "the data URL page did not report";
  // Exactly one report, so the data URL page saw the init scripts run once.
  EXPECT_EQ(Reports(), std::vector<std::string>{"init 1 boolean"});
}

TEST_F(WebViewWindowTest, DispatchesFromTwoThreadsRunOnceEachInOrderOnTheWindowThread) {
  constexpr int kPairs = 200;
  std::vector<std::string> ran;  // written only on the window thread
  std::atomic<bool> off_thread{false};
  const auto window_thread = std::this_thread::get_id();
  // Strict alternation: A queues only on even turns and B only on odd, so the calls go a0, b0, a1,
  // b1 and so on.
  std::atomic<int> turn{0};  // even: thread A's turn, odd: thread B's
  auto queue = [&](char who, int parity) {
    for (int i = 0; i < kPairs; ++i) {
      while (turn.load() % 2 != parity) std::this_thread::yield();
      window->Dispatch([&, who, i] {
        if (std::this_thread::get_id() != window_thread) off_thread = true;
        ran.push_back(who + std::to_string(i));
      });
      ++turn;
    }
  };
  // Both threads finish queueing before the loop runs, so all 400 functions wait in the queue
  // until Run starts.
  std::thread a(queue, 'a', 0), b(queue, 'b', 1);
  a.join();
  b.join();
  ASSERT_TRUE(RunUntil([&] { return ran.size() >= 2 * kPairs; }));
  std::vector<std::string> expected;
  for (int i = 0; i < kPairs; ++i) {
    expected.push_back("a" + std::to_string(i));
    expected.push_back("b" + std::to_string(i));
  }
  // Give a duplicate the chance to show itself before comparing.
  RunUntil([] { return false; }, 200ms);
  EXPECT_EQ(ran, expected);
  EXPECT_FALSE(off_thread);
}

TEST_F(WebViewWindowTest, EvalReachesThePage) {
  // Load clears nothing after "loaded", so the reports are cleared here and only the eval's own
  // report can satisfy the check.
  Load("", "<title>eval page</title>");
  ClearReports();
  window->Eval("report('eval sees ' + document.title)");
  EXPECT_TRUE(RunUntil([] { return Reported("eval sees eval page"); })) << ::testing::PrintToString(Reports());
}

TEST_F(WebViewWindowTest, TerminateEndsRunFromAnotherThreadAndBeforeRun) {
  // The request made while no loop runs is kept, so the next Run returns at once.
  window->Terminate();
  window->Run();  // returns at once: the request came before
  std::jthread terminator([] {
    std::this_thread::sleep_for(100ms);
    window->Terminate();
  });
  const auto start = std::chrono::steady_clock::now();
  window->Run();
  // The 10 s bound only catches a Run that ignores the other thread's Terminate; the expected wait
  // is about 100 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST_F(WebViewWindowTest, ProfileFolderComesFromTheEnvironment) {
  arvix::test::PageServer server(
      "<!doctype html><script>document.cookie = 'arvixprofile=1; max-age=3600'; "
      "report('cookie set')</script>");
  ClearReports();
  window->Navigate(server.Url());
  ASSERT_TRUE(RunUntil([] { return Reported("cookie set"); }));
  // The network process writes the cookie store; wait for the row.
  const auto cookies = profile_folder / "cookies.sqlite";
  // Opened read-only on every check; until the file and table exist, open or prepare fails and the
  // check returns false, so RunUntil keeps polling.
  auto stored = [&] {
    sqlite3* db = nullptr;
    bool found = false;
    if (sqlite3_open_v2(cookies.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM moz_cookies WHERE name = 'arvixprofile'", -1, &statement,
                             nullptr) == SQLITE_OK &&
          sqlite3_step(statement) == SQLITE_ROW)
        found = sqlite3_column_int(statement, 0) > 0;
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return found;
  };
  EXPECT_TRUE(RunUntil(stored)) << "no cookie in " << cookies;
}

// A small PNG file made here: a plain picture of `size` pixels.
std::vector<std::uint8_t> MakePng(int size) {
  // A single colour over size × size pixels; 16 gives 256 pixels.
  platform::WindowImage picture{size, size, std::vector<std::uint32_t>(size * size, 0x2080F0)};
  const auto path = std::filesystem::path(::testing::TempDir()) / ("arvix-icon-" + std::to_string(size) + ".png");
  EXPECT_TRUE(platform::SaveWindowImagePng(picture, path));
  std::ifstream file(path, std::ios::binary);
  // The file is read back whole and then deleted, leaving only the bytes.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), {});
  std::filesystem::remove(path);
  return bytes;
}

// Whether a window manager runs (run_on_desktop starts openbox when it is
// installed): maximizing, minimizing and activation are its work.
bool HaveWindowManager() {
  // Static, so xprop runs once per process; the root property names a window id only when a window
  // manager has set it.
  static const bool have = platform::RunProgram({"/usr/bin/env", "xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, {}, 5s)
                               .output.find("window id") != std::string::npos;
  return have;
}

TEST_F(WebViewWindowTest, WindowIconsReachTheWindowSystem) {
  // A list whose only entry is not an image is refused; the next call mixes that entry with two
  // PNGs and is expected to succeed.
  EXPECT_FALSE(platform::SetWindowIcon(window->Window(), {{1, 2, 3}})) << "not an image";
  ASSERT_TRUE(platform::SetWindowIcon(window->Window(), {MakePng(16), MakePng(32), {1, 2, 3}}));
  auto icons = [] {
    // xprop prints each icon of _NET_WM_ICON with its size, such as "16 x 16".
    return platform::RunProgram({"/usr/bin/env", "xprop", "-id", std::to_string(window->Window().value), "_NET_WM_ICON"},
                                {}, 5s)
        .output;
  };
  std::string seen;
  EXPECT_TRUE(RunUntil([&] {
    seen = icons();
    return seen.find("16 x 16") != std::string::npos && seen.find("32 x 32") != std::string::npos;
  })) << seen;
}

TEST_F(WebViewWindowTest, HideShowAndGeometryReachTheHook) {
  const NativeWindow handle = window->Window();
  const std::string title = "Arvix kit window " + std::to_string(platform::CurrentProcessId());
  window->SetTitle(title);
  // The new title reaches the window system asynchronously, so the lookup is polled within the
  // loop.
  EXPECT_TRUE(RunUntil([&] { return platform::FindTopLevelWindow(title) == handle; }));
  EXPECT_EQ(platform::WindowTitle(handle), title);
  struct Seen {
    int width = -1, height = -1, left = -1, top = -1;
    bool maximized = false, minimized = false;
    int closes = 0;
  };
  auto seen = std::make_shared<Seen>();
  bool keep = true;
  // The first callback receives size and maximized and minimized states, the second position; the
  // close callback returns keep, so true keeps the window open and false lets the close through.
  ASSERT_TRUE(platform::SetWindowHook(handle, {
      [seen](int w, int h, bool max, bool min) { seen->width = w, seen->height = h, seen->maximized = max, seen->minimized = min; },
      [seen](int l, int t) { seen->left = l, seen->top = t; },
      [seen, &keep] { ++seen->closes; return keep; },
  }));

  platform::HideTopLevelWindow(handle);
  EXPECT_TRUE(RunUntil([&] { return !platform::IsTopLevelWindowVisible(handle); }));
  platform::ShowTopLevelWindow(handle);
  EXPECT_TRUE(RunUntil([&] { return platform::IsTopLevelWindowVisible(handle); }));

  std::string error;
  ASSERT_TRUE(platform::SetWindowPosSize(handle, 120, 90, 640, 480, &error)) << error;
  EXPECT_TRUE(RunUntil([&] { return seen->width == 640 && seen->height == 480; }))
      << seen->width << "x" << seen->height;
  EXPECT_TRUE(RunUntil([&] { return seen->left == 120 && seen->top == 90; })) << seen->left << "," << seen->top;
  // Negative values leave position and size alone.
  ASSERT_TRUE(platform::SetWindowPosSize(handle, -1, -1, 500, 400));
  EXPECT_TRUE(RunUntil([&] { return seen->width == 500; }));
  EXPECT_EQ(platform::WindowGeometry(handle)->left, 120);

  // A close request that the hook keeps leaves the window and its loop alone
  // (RunUntil would end early if the loop ended).
  platform::PostCloseWindow(handle);
  EXPECT_TRUE(RunUntil([&] { return seen->closes == 1; }));
  EXPECT_TRUE(platform::IsTopLevelWindowVisible(handle));
  // One the hook lets through hides the window and ends Run.
  keep = false;
  platform::PostCloseWindow(handle);
  // kEndedElsewhere shows that the close itself ended Run, not the check or the deadline.
  EXPECT_EQ(RunLoop([] { return false; }, kDeadline), RunEnd::kEndedElsewhere);
  EXPECT_EQ(seen->closes, 2);
  EXPECT_FALSE(platform::IsTopLevelWindowVisible(handle));
  // Shown again so the shared window is visible for the steps and cases that follow.
  platform::ShowTopLevelWindow(handle);

  if (!HaveWindowManager()) GTEST_SKIP() << "no window manager: maximize and minimize are not tested";
  platform::MaximizeWindow(handle);
  // The state and the new size may arrive in either order.
  EXPECT_TRUE(RunUntil([&] { return seen->maximized && seen->width > 640 && platform::IsWindowMaximized(handle); }))
      << seen->maximized << " " << seen->width;
  platform::RestoreWindow(handle);
  EXPECT_TRUE(RunUntil([&] { return !seen->maximized && !platform::IsWindowMaximized(handle); }));
  platform::MinimizeWindow(handle);
  EXPECT_TRUE(RunUntil([&] { return seen->minimized && platform::IsWindowMinimized(handle); }));
  platform::RestoreWindow(handle);
  EXPECT_TRUE(RunUntil([&] { return !seen->minimized && !platform::IsWindowMinimized(handle); }));
  // An empty hook removes the callbacks, which capture seen and keep.
  platform::SetWindowHook(handle, {});
}

TEST_F(WebViewWindowTest, AnotherProcesssWindowIsFoundShownAndRaisedByTitle) {
  const std::string title = "Arvix kit other " + std::to_string(platform::CurrentProcessId());
  // The child prints "ready" after setting its page and before its loop runs, so its window may
  // not be mapped or painted yet; hence the polling below.
  auto other = platform::ChildProcess::Start({ARVIX_OTHER_WINDOW, title});
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->WaitForOutput("ready", kDeadline)) << other->Error();
  std::optional<NativeWindow> found;
  ASSERT_TRUE(RunUntil([&] { return (found = platform::FindTopLevelWindow(title)).has_value(); }));
  // The title holds this process's id, so only this run's child window matches.
  EXPECT_NE(*found, window->Window());
  EXPECT_EQ(platform::WindowTitle(*found), title);
  // The other program's window shows its page (a blue one): a picture read
  // from the screen, as a person would see it.
  std::optional<platform::WindowImage> image;
  auto painted = [&] {
    image = platform::CaptureWindow(*found);
    if (!image || image->width < 100 || image->height < 100) return false;
    std::size_t blue = 0;
    // 0x1040C0 is the child page's background; more than nine tenths of the pixels must match, so
    // a 300 × 300 picture needs at least 81001.
    for (std::uint32_t pixel : image->pixels) blue += pixel == 0x1040C0;
    return blue > image->pixels.size() * 9 / 10;
  };
  const bool shown = RunUntil(painted);
  if (image) platform::SaveWindowImagePng(*image, ::testing::TempDir() + "/arvix-other-window.png");
  EXPECT_TRUE(shown) << "the window does not show its page (picture in " << ::testing::TempDir() << ")";
  // A title with more text after it is not found.
  EXPECT_FALSE(platform::FindTopLevelWindow(title + " not"));

  platform::HideTopLevelWindow(*found);
  EXPECT_TRUE(RunUntil([&] { return !platform::IsTopLevelWindowVisible(*found); }));
  // Hidden windows are still found, so a hidden window can be shown again.
  EXPECT_EQ(platform::FindTopLevelWindow(title), found);
  platform::ShowTopLevelWindow(*found);
  EXPECT_TRUE(RunUntil([&] { return platform::IsTopLevelWindowVisible(*found); }));

  if (!HaveWindowManager()) GTEST_SKIP() << "no window manager: minimize and activation are not tested";
  platform::MinimizeWindow(*found);
  EXPECT_TRUE(RunUntil([&] { return platform::IsWindowMinimized(*found); }));
  platform::RestoreWindow(*found);
  EXPECT_TRUE(RunUntil([&] { return !platform::IsWindowMinimized(*found); }));
  // This window is brought forward first so that the second call has to change the foreground.
  platform::BringWindowToForeground(window->Window());
  EXPECT_TRUE(RunUntil([&] { return platform::ForegroundWindow() == window->Window(); }));
  platform::BringWindowToForeground(*found);
  EXPECT_TRUE(RunUntil([&] { return platform::ForegroundWindow() == found; }));
  // A close request ends the other program.
  platform::PostCloseWindow(*found);
  EXPECT_EQ(other->Wait(kDeadline), 0);
}

TEST_F(WebViewWindowTest, TrayIconRegistersWithTheHostAndItsMenuCallsBack) {
  // The notification-area host is a Python script that imports Gio; without python3-gi it cannot
  // start.
  if (platform::RunProgram({"/usr/bin/python3", "-c", "from gi.repository import Gio"}, {}, 10s).exit_code != 0)
    GTEST_SKIP() << "no /usr/bin/python3 with GObject introspection (python3-gi) for the notification-area host";
  // Started with --click Close; the output checked below is expected to show the host clicking
  // that item.
  auto host = platform::ChildProcess::Start({"/usr/bin/python3", ARVIX_SNI_WATCHER, "--click", "Close"});
  ASSERT_TRUE(host);
  ASSERT_TRUE(host->WaitForOutput("ready", kDeadline)) << host->Error();

  std::string error;
  auto tray = platform::TrayIcon::Create("arvix_kit_test", &error);
  ASSERT_TRUE(tray) << error;
  EXPECT_TRUE(tray->SetIcon(MakePng(16)));
  EXPECT_FALSE(tray->SetIcon({1, 2, 3})) << "not an image";
  tray->SetTitle("Arvix kit tray");
  int opened = 0, closed = 0;
  // An entry with no label and no callback is sent as a separator, which the host lists as "item
  // -".
  tray->SetMenu({{"Open", "Open Arvix kit tray", [&] { ++opened; }},
                 {"", "", {}},
                 {"Close", "Close Arvix kit tray", [&] { ++closed; }}});

  // The host's click comes back through the Close callback while the loop runs; opened staying 0
  // shows that only the clicked item's callback fired.
  EXPECT_TRUE(RunUntil([&] { return closed == 1; })) << host->Output() << host->Error();
  EXPECT_EQ(opened, 0);
  const std::string seen = host->Output();
  EXPECT_NE(seen.find("registered "), std::string::npos) << seen;
  EXPECT_NE(seen.find("title Arvix kit tray\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("item Open\nitem -\nitem Close\nclicked Close\n"), std::string::npos) << seen;
}

}  // namespace
