#pragma once
// The program's icon in the desktop's notification area, with a menu.
//
// Linux: a StatusNotifierItem on the session bus (libayatana-appindicator),
// shown by the desktop's notification-area host, with its menu exported over
// the bus. Such hosts open the menu on a click; they do not pass plain left
// clicks to the program, so whatever a click should do belongs in a menu item.
// Hosts show the title as the icon's tooltip; menu items' tooltips are kept
// on the items but most hosts do not show them.
//
// Threads: create, change and destroy the icon on the window thread (the
// thread that creates windows, see webview.h). The icon is registered with
// the host, and menu callbacks run on that thread, while it runs a window's
// loop (WebViewWindow::Run). Nothing throws.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class TrayIcon {
 public:
  struct MenuItem {
    std::string label;    // empty: a separator
    std::string tooltip;
    std::function<void()> activated;
  };

  // Creates the icon with a program-wide unique `id` (letters, digits, "_"
  // and "-"). Null with `error` set when there is no display or session bus,
  // or when called on another thread than the window thread.
  static std::unique_ptr<TrayIcon> Create(const std::string& id, std::string* error = nullptr);
  // Removes the icon from the notification area.
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Sets the icon from an encoded image file (PNG, ICO, ...; for an ICO the
  // largest image). False when the image cannot be decoded or stored.
  bool SetIcon(const std::vector<std::uint8_t>& image);
  // The title the host shows as tooltip.
  void SetTitle(const std::string& title);
  // Replaces the menu.
  void SetMenu(std::vector<MenuItem> items);

  struct Impl;

 private:
  explicit TrayIcon(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
