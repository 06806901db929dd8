#include "vdm/application.h"

#include <utility>

#include "platform/tray.h"
#include "tools/gofmt/gofmt.h"
#include "tools/windowstools/windowstools.h"
#include "icon/app_icon.h"

namespace vdm {
namespace {

platform::NativeWindow NativeOf(const webview::Window* wb) { return wb->NativeHandle(); }

}  // namespace

Application::Application(bool tray_mode, bool minimize) : tray_mode_(tray_mode), minimize_(minimize) {}

Application::~Application() = default;

void Application::InitWebView(webview::Window* wb) {
  const bool detaching = wb == nullptr && wb_ != nullptr;
  wb_ = wb;
  if (detaching && tray_mode_) {
    // The call-back names the window that goes: a close request from now on
    // closes.
    windowstools::SetMinimizeOnCloseCallback(nullptr);
    windowstools::SetMinimizeOnClose(0);
  }
  if (!tray_mode_ || wb_ == nullptr) return;
  windowstools::SetMinimizeOnClose(1);
  if (minimize_) windowstools::HideWindow(NativeOf(wb_));
  windowstools::SetMinimizeOnCloseCallback([wb] { windowstools::HideWindow(NativeOf(wb)); });
}

void Application::ShowWebView() {
  if (wb_ != nullptr) windowstools::ShowWindow(NativeOf(wb_));
}

void Application::SetForegroundWindow() {
  if (wb_ != nullptr) windowstools::SetForegroundWindow(NativeOf(wb_));
}

errors::Error Application::OnSystrayReady(const std::string& title) {
  if (tray_) return errors::New("the tray icon exists already");
  title_ = title;
  std::string failure;
  std::unique_ptr<platform::TrayIcon> tray = platform::TrayIcon::Create("arvix-manager", &failure);
  if (!tray) return errors::New(gofmt::Sprintf("tray icon: %s", failure));
  const auto ico = icon::AppIconIco();
  tray->SetIcon(std::vector<std::uint8_t>(ico.begin(), ico.end()));
  tray->SetTitle(title_);
  std::vector<platform::TrayIcon::MenuItem> menu;
  menu.push_back({"Open", gofmt::Sprintf("Open %s", title_), [this] { OpenFromTray(); }});
  menu.push_back({"", "", nullptr});
  menu.push_back({"Close", gofmt::Sprintf("Close %s", title_), [this] { CloseFromTray(); }});
  tray->SetMenu(std::move(menu));
  tray_ = std::move(tray);
  return {};
}

void Application::OpenFromTray() {
  ShowWebView();
  SetForegroundWindow();
}

void Application::CloseFromTray() {
  windowstools::SetMinimizeOnClose(0);
  if (wb_ != nullptr) windowstools::CloseWindow(NativeOf(wb_));
  QuitSystray();
}

void Application::QuitSystray() {
  if (quit_requested_) return;
  quit_requested_ = true;
  // The icon may be running the menu callback that asked to quit, so it is
  // not destroyed here: the task that owns it now drops it on the window
  // thread's next turn (or when the window drops its queue, if the loop has
  // ended); without a window it goes with this object.
  if (tray_) {
    if (wb_ != nullptr) {
      std::shared_ptr<platform::TrayIcon> icon(std::move(tray_));
      wb_->Dispatch([icon]() mutable { icon.reset(); });
    } else {
      retired_tray_ = std::move(tray_);
    }
  }
  if (on_quit_) on_quit_();
}

}  // namespace vdm
