#pragma once
// The application object: the window it shows and hides, and the tray icon
// with its menu ("Open", a separator, "Close").
//
// One per process, created by the main sequence with the program's mode:
// tray mode (the default) keeps the window when it is closed and hides it;
// no-tray mode lets the close button end the program. `minimize` hides the
// window once it is attached (start in the tray).
//
// The tray and the window thread. On this system the tray icon lives on the
// window thread: the main sequence calls OnSystrayReady on the window thread
// once the window exists and before it runs the window's loop; the icon
// appears in the notification area, and its menu callbacks run, while the
// loop runs. "Ready" is therefore the return of OnSystrayReady without an
// error (the icon is registered and set up); "quit" is QuitSystray, which
// the tray's "Close" calls at most once per process and which the main
// sequence may call at its end (a second call does nothing). After quit the
// icon leaves the notification area (on the window thread's next turn), the
// on-quit function (if any) has run once, and SystrayQuitRequested is true.
// A left click on the icon cannot show the window here: notification-area
// hosts open the menu on every click (platform/tray.h), so "Open" does it.
//
// Threads: everything on the window thread, except ShowWebView and
// SetForegroundWindow, which any thread may call. The window must outlive
// this object or be detached with InitWebView(nullptr) first.
#include <functional>
#include <memory>
#include <string>

#include "tools/errors.h"
#include "webview/window.h"

namespace platform {
class TrayIcon;
}

namespace vdm {

class Application {
 public:
  Application(bool tray_mode, bool minimize);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Attaches the window. In tray mode: minimize-on-close becomes 1, the
  // window is hidden when `minimize` was given, and a close request hides
  // the window from now on. In no-tray mode, or without a window, only
  // attaches; detaching (null) in tray mode drops the hiding call-back and
  // sets minimize-on-close back to 0.
  void InitWebView(webview::Window* wb);
  // Shows the window normally, if one is attached.
  void ShowWebView();
  // Brings the window to the foreground, if one is attached.
  void SetForegroundWindow();

  // Creates the tray icon and sets it up: the program's icon, `title` as
  // tooltip, "Open" (shows the window and brings it to the foreground) and
  // "Close" (minimize-on-close 0, a close request to the window, then
  // QuitSystray). Fails when the desktop offers no notification area (no
  // session bus or display) or when called twice.
  errors::Error OnSystrayReady(const std::string& title);
  // Removes the tray icon and runs the on-quit function; at most once.
  void QuitSystray();
  bool SystrayQuitRequested() const noexcept { return quit_requested_; }
  // Called once, by the first QuitSystray.
  void SetOnSystrayQuit(std::function<void()> on_quit) { on_quit_ = std::move(on_quit); }

  const std::string& Title() const noexcept { return title_; }

 private:
  void OpenFromTray();
  void CloseFromTray();

  const bool tray_mode_;
  const bool minimize_;
  webview::Window* wb_ = nullptr;
  std::string title_;
  std::unique_ptr<platform::TrayIcon> tray_;
  std::unique_ptr<platform::TrayIcon> retired_tray_;  // quit without a window: goes with this object
  bool quit_requested_ = false;
  std::function<void()> on_quit_;
};

}  // namespace vdm
