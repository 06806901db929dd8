// The manager's window integration on a real display (run through
// run_on_desktop): the window configuration's geometry applied to a window
// and following it, and the close button hiding the window in tray mode.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/process.h"
#include "platform/process_runner.h"
#include "platform/webview.h"
#include "platform/window_tools.h"
#include "tools/windowstools/windowstools.h"
#include "vdm/application.h"
#include "icon/app_icon.h"
#include "vdm/file_config.h"
#include "webview/window.h"

namespace {

using namespace std::chrono_literals;
constexpr auto kDeadline = 20s;

// The manager's window interface over the window kit, as much as these
// cases use.
class KitWindow : public webview::Window {
 public:
  explicit KitWindow(platform::WebViewWindow& kit) : kit_(kit) {}
  errors::Error Bind(const std::string&, webview::BoundCallHandler) override { return errors::New("not used"); }
  void Destroy() override {}
  void Dispatch(std::function<void()> task) override { kit_.Dispatch(std::move(task)); }
  void Eval(const std::string& script) override { kit_.Eval(script); }
  void Init(const std::string& script) override { kit_.Init(script); }
  void Navigate(const std::string& url) override { kit_.Navigate(url); }
  void Run() override { kit_.Run(); }
  void SetHtml(const std::string& html) override { kit_.SetHtml(html); }
  void SetSize(int, int, webview::Hint) override {}
  void SetTitle(const std::string& title) override { kit_.SetTitle(title); }
  void Terminate() override { kit_.Terminate(); }
  platform::NativeWindow NativeHandle() const override { return kit_.Window(); }

 private:
  platform::WebViewWindow& kit_;
};

enum class RunEnd { kDone, kDeadline, kEndedElsewhere };

// Runs the window's loop until `done` holds (checked on the window thread),
// the deadline passes, or the loop ends by itself.
RunEnd RunLoop(platform::WebViewWindow& window, std::function<bool()> done, std::chrono::milliseconds deadline) {
  struct Shared {
    std::atomic<bool> finished{false};
    std::atomic<bool> met{false};
  };
  auto shared = std::make_shared<Shared>();
  std::jthread ticker([&window, shared, done, deadline](std::stop_token stop) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!stop.stop_requested() && !shared->finished && std::chrono::steady_clock::now() < end) {
      window.Dispatch([&window, shared, done] {
        if (!shared->finished && done() && !shared->finished.exchange(true)) {
          shared->met = true;
          window.Terminate();
        }
      });
      std::this_thread::sleep_for(20ms);
    }
    if (!stop.stop_requested() && !shared->finished.exchange(true)) window.Terminate();
  });
  window.Run();
  const bool ours = shared->finished.exchange(true);
  ticker.request_stop();
  ticker.join();
  if (!ours) return RunEnd::kEndedElsewhere;
  return shared->met ? RunEnd::kDone : RunEnd::kDeadline;
}

bool HaveWindowManager() {
  return platform::RunProgram({"/usr/bin/env", "xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, {}, 5s)
             .output.find("window id") != std::string::npos;
}

TEST(ManagerDesktopTest, GeometryIsAppliedRecordedAndCloseHidesInTrayMode) {
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("arvix-desktop-" + std::to_string(platform::CurrentProcessId()));
  std::filesystem::create_directories(root);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("WEBVIEW2_DATA_FOLDER", (root / "profile").c_str(), 1);

  std::string error;
  std::unique_ptr<platform::WebViewWindow> kit = platform::WebViewWindow::Create(false, &error);
  if (!kit) GTEST_SKIP() << "no window could be made: " << error;
  KitWindow wb(*kit);
  const platform::NativeWindow handle = wb.NativeHandle();
  auto run_until = [&](std::function<bool()> done) { return RunLoop(*kit, std::move(done), kDeadline) == RunEnd::kDone; };
  kit->SetHtml("<!doctype html><html><body>geometry</body></html>");

  // The program's icon decodes in every size.
  EXPECT_TRUE(platform::SetWindowIcon(handle, icon::AppIconImages()));

  vdm::FileConfig config;
  config.Initialize("Arvix desktop test");
  config.Main = vdm::WndPos{150, 100, 640, 480, false};
  config.HandleWindowSizePos(handle);
  windowstools::ShowWindow(handle);
  EXPECT_TRUE(run_until([&] {
    const auto rect = platform::WindowGeometry(handle);
    return rect && rect->width == 640 && rect->height == 480 && rect->left == 150 && rect->top == 100;
  })) << "the stored geometry was not applied";

  // The window's own changes are recorded while it is visible.
  windowstools::SetWindowPosSize(handle, 200, 120, 700, 500);
  EXPECT_TRUE(run_until([&] { return config.Main.Width == 700 && config.Main.Height == 500; }))
      << config.Main.Width << "x" << config.Main.Height;
  EXPECT_TRUE(run_until([&] { return config.Main.Left == 200 && config.Main.Top == 120; }))
      << config.Main.Left << "," << config.Main.Top;
  // At the screen's left edge the position is not recorded.
  windowstools::SetWindowPosSize(handle, 0, 130, -1, -1);
  EXPECT_TRUE(run_until([&] { return platform::WindowGeometry(handle)->top == 130; }));
  EXPECT_EQ(config.Main.Left, 200);
  EXPECT_EQ(config.Main.Top, 120);

  // Tray mode: the close button hides the window and the loop goes on.
  vdm::Application app(true, false);
  app.InitWebView(&wb);
  windowstools::CloseWindow(handle);
  EXPECT_EQ(RunLoop(*kit, [&] { return !windowstools::IsWindowVisible(handle); }, kDeadline), RunEnd::kDone);
  // Hidden, the window keeps the geometry it had: reports that arrive now
  // (as the window system may send them) are not recorded.
  windowstools::HookRules().goWndSize(400, 300);
  windowstools::HookRules().goWndPosition(300, 200);
  windowstools::HookRules().goWndMaximize(1);
  EXPECT_EQ(config.Main.Width, 700);
  EXPECT_EQ(config.Main.Left, 200);
  EXPECT_FALSE(config.Main.Maximize);
  app.ShowWebView();
  EXPECT_TRUE(run_until([&] { return windowstools::IsWindowVisible(handle); }));

  if (HaveWindowManager()) {
    const int width = config.Main.Width;
    windowstools::MaximizeWindow(handle);
    EXPECT_TRUE(run_until([&] { return config.Main.Maximize; }));
    windowstools::RestoreWindow(handle);
    EXPECT_TRUE(run_until([&] { return !config.Main.Maximize && !platform::IsWindowMaximized(handle); }));
    // Neither the maximized size nor the restore was recorded as a size.
    EXPECT_EQ(config.Main.Width, width);
  }

  // With minimize-on-close 0 (the tray's "Close") the close ends the loop.
  windowstools::SetMinimizeOnClose(0);
  windowstools::CloseWindow(handle);
  EXPECT_EQ(RunLoop(*kit, [] { return false; }, kDeadline), RunEnd::kEndedElsewhere);

  EXPECT_FALSE(config.Save());
  EXPECT_TRUE(std::filesystem::exists(config.FileName()));
  app.InitWebView(nullptr);
  // The hook's call-backs refer to `config`, which goes now.
  windowstools::HookRules().SetGeometryCallbacks({}, {}, {});
  kit.reset();
  std::filesystem::remove_all(root);
}

TEST(ManagerDesktopTest, TrayMenuIsSetUpAndItsCloseEndsTheWindowOnce) {
  if (platform::RunProgram({"/usr/bin/python3", "-c", "from gi.repository import Gio"}, {}, 10s).exit_code != 0)
    GTEST_SKIP() << "no /usr/bin/python3 with GObject introspection (python3-gi) for the notification-area host";
  std::string error;
  std::unique_ptr<platform::WebViewWindow> kit = platform::WebViewWindow::Create(false, &error);
  if (!kit) GTEST_SKIP() << "no window could be made: " << error;
  KitWindow wb(*kit);
  const platform::NativeWindow handle = wb.NativeHandle();
  kit->SetHtml("<!doctype html><html><body>tray</body></html>");
  windowstools::HandleWindowSizePos(handle, {}, {}, {});

  // The host clicks "Close" as soon as it has seen the menu; the effects of
  // that click in this process are what counts.
  auto host = platform::ChildProcess::Start({"/usr/bin/python3", ARVIX_SNI_WATCHER, "--click", "Close"});
  ASSERT_TRUE(host);
  ASSERT_TRUE(host->WaitForOutput("ready", kDeadline)) << host->Error();

  vdm::Application app(true, true);  // tray mode, started minimized
  app.InitWebView(&wb);
  EXPECT_FALSE(windowstools::IsWindowVisible(handle));
  int quits = 0;
  app.SetOnSystrayQuit([&] { ++quits; });
  ASSERT_FALSE(app.OnSystrayReady("Arvix tray test"));
  EXPECT_TRUE(app.OnSystrayReady("Arvix tray test")) << "a second tray icon";

  // "Close" sets minimize-on-close back to 0 and closes the window: the loop
  // ends although the window was kept until now.
  EXPECT_EQ(RunLoop(*kit, [] { return false; }, kDeadline), RunEnd::kEndedElsewhere) << host->Output();
  EXPECT_EQ(windowstools::HookRules().MinimizeOnClose(), 0);
  EXPECT_TRUE(app.SystrayQuitRequested());
  app.QuitSystray();
  EXPECT_EQ(quits, 1);
  // What the host saw (its own report of the click may never come: the
  // icon that answers it is gone with the quit).
  const std::string seen = host->Output();
  EXPECT_NE(seen.find("title Arvix tray test\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("item Open\nitem -\nitem Close\n"), std::string::npos) << seen;
  app.InitWebView(nullptr);
  kit.reset();
}

}  // namespace
