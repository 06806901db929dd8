// The manager's window on a real display (run through run_on_desktop): a
// page calls the manager's bound functions through WebKit and gets their
// answers, the start-up script is in place, and functions dispatched from
// other threads run on the window thread. One window serves every check,
// because starting WebKit is slow.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "common/testing/temp_system_root.h"
#include "platform/process.h"
#include "vdm/parameters/parameters_manager.h"
#include "webview/bound_call.h"
#include "webview/desktop_window.h"
#include "webview/registries.h"
#include "webview/web_view_test_support.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kDeadline = 20s;  // WebKit's first page load on a busy machine

// Runs the window's loop until `done` holds (checked on the window thread
// every 20 ms through Dispatch) or the deadline passes.
bool RunUntil(webview::WebView& view, std::function<bool()> done, std::chrono::milliseconds deadline = kDeadline) {
  auto met = std::make_shared<std::atomic<bool>>(false);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::jthread ticker([&view, met, finished, done, deadline](std::stop_token stop) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!stop.stop_requested() && !*finished && std::chrono::steady_clock::now() < end) {
      view.Dispatch([&view, met, finished, done] {
        if (!*finished && done()) {
          *met = true;
          *finished = true;
          view.Terminate();
        }
      });
      std::this_thread::sleep_for(20ms);
    }
    if (!finished->exchange(true)) view.Terminate();
  });
  view.Run();
  finished->store(true);
  return *met;
}

TEST(ManagerWindow, APageCallsTheManagersFunctionsAndDispatchesRunOnTheWindowThread) {
  arvix::testing::TempSystemRoot root;
  const auto profile = root.Path() / "profile";
  platform::SetEnvironmentVariable("WEBVIEW2_DATA_FOLDER", profile.string());
  auto [params, perr] = parameters::NewParametersManager("arvix", {});
  ASSERT_FALSE(perr) << perr.Text();
  auto [user_params, uerr] = parameters::NewUserParametersManager("arvix", {});
  ASSERT_FALSE(uerr) << uerr.Text();
  webviewtest::FakeDevices devices;
  vdm::AppDescription app;
  webview::DesktopActions actions;
  actions.service_running = [] { return true; };

  auto [view, err] = webview::NewWebView(devices, *params, *user_params, app, actions);
  if (err) GTEST_SKIP() << err.Text();

  std::mutex mu;
  std::vector<json> reports;
  const auto reported = [&](size_t n) {
    std::lock_guard lock(mu);
    return reports.size() >= n;
  };
  ASSERT_FALSE(view->Bind("report", webview::MakeHandler([&](json value) {
    std::lock_guard lock(mu);
    reports.push_back(value);
  })));

  view->SetHtml(R"(<!doctype html><html><head><script>
    document.ServiceRunning = (running) => report(['service', running]);
    report(['embedded', GO_EMBEDED_APP === true && typeof console.golog === 'function']);
    go_getDeviceAt().then(() => report(['mismatch', 'resolved']), (e) => report(['mismatch', e]));
    go_getAllDevices().then((v) => report(['all', v]), (e) => report(['all', 'rejected ' + e]));
    go_getDevice('ROOT#NOPE').then(() => report(['missing', 'resolved']), (e) => report(['missing', e]));
    go_getServiceRunning().then((v) => report(['running', v]));
    console.golog('from the page', 1);
  </script></head><body></body></html>)");
  ASSERT_TRUE(RunUntil(*view, [&] { return reported(5); }));
  {
    std::lock_guard lock(mu);
    std::map<std::string, json> by_name;
    for (const auto& r : reports) by_name[r.at(0).get<std::string>()] = r.at(1);
    EXPECT_EQ(by_name["embedded"], true);
    EXPECT_EQ(by_name["mismatch"], "function arguments mismatch");
    EXPECT_EQ(by_name["all"], nullptr) << "no devices: null";
    EXPECT_EQ(by_name["missing"], "device not found: ROOT#NOPE");
    EXPECT_EQ(by_name["running"], true);
    reports.clear();
  }

  // The service indicator script, queued from another thread.
  std::jthread([&] { view->ServiceRunning(false); }).join();
  ASSERT_TRUE(RunUntil(*view, [&] { return reported(1); }));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(reports.at(0), json::array({"service", false}));
  }

  // Two threads dispatch in turns; each function runs once, on the window
  // thread, in the order the calls were made.
  constexpr int kPairs = 100;
  const auto window_thread = std::this_thread::get_id();
  std::vector<std::string> ran;  // written on the window thread only
  std::atomic<bool> off_thread{false};
  std::atomic<int> turn{0};
  const auto queue = [&](char who, int parity) {
    for (int i = 0; i < kPairs; ++i) {
      while (turn.load() % 2 != parity) std::this_thread::yield();
      view->Dispatch([&, who, i] {
        if (std::this_thread::get_id() != window_thread) off_thread = true;
        ran.push_back(who + std::to_string(i));
      });
      ++turn;
    }
  };
  {
    std::jthread a(queue, 'a', 0), b(queue, 'b', 1);
  }
  ASSERT_TRUE(RunUntil(*view, [&] { return ran.size() >= 2 * kPairs; }));
  RunUntil(*view, [] { return false; }, 200ms);  // a duplicate would show now
  std::vector<std::string> expected;
  for (int i = 0; i < kPairs; ++i) {
    expected.push_back("a" + std::to_string(i));
    expected.push_back("b" + std::to_string(i));
  }
  EXPECT_EQ(ran, expected);
  EXPECT_FALSE(off_thread);

  // Functions queued once the loop has ended never run; they go with the
  // window, and with them what they hold.
  auto held = std::make_shared<int>(0);
  const std::weak_ptr<int> watch = held;
  view->Dispatch([held] {});
  held.reset();
  view->Close();
  EXPECT_TRUE(watch.expired()) << "a dropped function is kept alive";
  EXPECT_EQ(webview::ProcessRegistries().PendingDispatches(), 0u);
  view->Dispatch([] {});  // after Close: dropped, no crash
  EXPECT_EQ(webview::ProcessRegistries().PendingDispatches(), 0u);
  view.reset();
  params->Close();
  user_params->Close();
  std::filesystem::remove_all(profile);
}

}  // namespace
