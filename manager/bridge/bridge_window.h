#pragma once
// The browser bridge: the manager's window for any browser. The page is
// served by the manager's own web server as usual; the bridge adds to that
// server a WebSocket ("/bridge/socket") that carries the page's calls of
// bound names, their replies, and the scripts the manager evaluates, and
// puts its client script and the Init scripts at the start of every page
// the server renders (before the page's own scripts).
//
// Security: only a page that presents the run's random token (see
// page_guard.h), with this manager's Origin and Host, gets the socket; the
// server listens on loopback only. Refusals are logged at severity 3 with
// the reason, never with the token. The page learns the token from the
// fragment of Address() ("#token=..."), which browsers never send to any
// server (nor in Referer); the client script keeps it in the tab's session
// storage and removes it from the address bar.
//
// Threads: as webview::Window. The window thread is the one that calls Run:
// bound calls from every page run there, one at a time, each reply going
// back to the page (connection) that called, under that page's sequence id.
// Eval goes to every connected page. A page that leaves during a call loses
// only its reply.
//
// In the main sequence: create the bridge once the listening socket is open
// (its port), give `[&bridge](server::Router& r) { bridge.Install(r); }` to
// runServer as its route extension, hand the window to the manager's
// WebView like a desktop window (keeping a plain reference for Address),
// and after Navigate print Address() for the user.
//
// Lifetime: the routes hold the bridge weakly, so the server may outlive the
// window; after Destroy (or the window's destruction) the open sockets are
// closed, the socket route refuses every page and pages are served without
// the bridge's scripts.
#include <memory>
#include <string>

#include "server/router.h"
#include "webview/window.h"

namespace bridge {

class Hub;

class BridgeWindow : public webview::Window {
 public:
  ~BridgeWindow() override;

  // Adds the socket route and the page injection to `router`; call before
  // the server starts (the server's router is fixed from then on).
  void Install(server::Router& router);
  // The address to open in a browser: the last navigated URL (the site's
  // root before any Navigate) with "#token=<token>".
  std::string Address() const;

  errors::Error Bind(const std::string& name, webview::BoundCallHandler handler) override;
  void Destroy() override;
  void Dispatch(std::function<void()> task) override;
  void Eval(const std::string& script) override;
  void Init(const std::string& script) override;
  // Remembered for Address(); connected pages go to the URL.
  void Navigate(const std::string& url) override;
  void Run() override;
  // Served at "/bridge/page" (with the bridge's scripts); connected pages
  // go there.
  void SetHtml(const std::string& html) override;
  // A browser's window is the browser's: nothing to do.
  void SetSize(int width, int height, webview::Hint hint) override;
  // The title of every connected page and of pages that connect later.
  void SetTitle(const std::string& title) override;
  void Terminate() override;
  platform::NativeWindow NativeHandle() const override;

 private:
  friend std::pair<std::unique_ptr<BridgeWindow>, errors::Error> NewBridgeWindow(int port);
  explicit BridgeWindow(std::shared_ptr<Hub> hub);

  std::shared_ptr<Hub> hub_;
  std::string navigated_;
};

// A bridge for the server listening on 127.0.0.1:`port`, with a fresh
// token. Fails only when the system's random source fails. The calling
// thread becomes the window thread.
std::pair<std::unique_ptr<BridgeWindow>, errors::Error> NewBridgeWindow(int port);

}  // namespace bridge
