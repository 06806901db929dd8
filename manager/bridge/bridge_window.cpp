/*
 * Implements webview::Window for a browser by forwarding to a shared Hub. Bindings, Init scripts,
 * the title and the HTML go into the hub's state; Eval, Navigate and SetHtml become messages
 * broadcast to connected pages. Dispatch, Run and Terminate use the hub's task queue, so the
 * thread that calls Run is the window thread. Only NewBridgeWindow can create one, with a fresh
 * token, and both Destroy and destruction shut the hub down.
 */
#include "bridge/bridge_window.h"

#include <cctype>

#include "bridge/bridge_hub.h"
#include "bridge/bridge_messages.h"
#include "bridge/page_guard.h"

namespace bridge {
namespace {

// Bound names become global script functions: they must be identifiers.
bool IsScriptIdentifier(const std::string& name) {
  // Letters, '_' and '$' may appear anywhere and digits only after the first character, so
  // "go_ok$1" passes while "1go", "go-x" and "a b" do not; the cast to unsigned char keeps isalpha
  // and isdigit defined for bytes above 127.
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    const bool ok = c == '_' || c == '$' || std::isalpha(c) || (i > 0 && std::isdigit(c));
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::pair<std::unique_ptr<BridgeWindow>, errors::Error> NewBridgeWindow(int port) {
  std::optional<std::string> token = NewToken();
  // No window is made without a token.
  if (!token) return {nullptr, errors::New("bridge: the system's random source failed; no token for the page")};
  auto hub = std::make_shared<Hub>(port, std::move(*token));
  return {std::unique_ptr<BridgeWindow>(new BridgeWindow(std::move(hub))), errors::Error()};
}

BridgeWindow::BridgeWindow(std::shared_ptr<Hub> hub) : hub_(std::move(hub)) {}

BridgeWindow::~BridgeWindow() { hub_->Shutdown(); }

void BridgeWindow::Install(server::Router& router) { hub_->Install(router); }

std::string BridgeWindow::Address() const {
  std::string url = navigated_.empty() ? "http://127.0.0.1:" + std::to_string(hub_->Port()) + "/" : navigated_;
  const size_t fragment = url.find('#');
  if (fragment != std::string::npos) url.resize(fragment);
  return url + "#token=" + hub_->Token();
}

errors::Error BridgeWindow::Bind(const std::string& name, webview::BoundCallHandler handler) {
  // An empty std::function is refused before its name is checked.
  if (!handler) return errors::New("only functions can be bound");
  if (!IsScriptIdentifier(name)) return errors::New("bridge: cannot bind \"" + name + "\": not a script identifier");
  hub_->AddBinding(name, std::move(handler));
  return errors::Error();
}

void BridgeWindow::Destroy() { hub_->Shutdown(); }

void BridgeWindow::Dispatch(std::function<void()> task) { hub_->Loop().Push(std::move(task)); }

void BridgeWindow::Eval(const std::string& script) { hub_->Broadcast(EvalMessage(script)); }

void BridgeWindow::Init(const std::string& script) { hub_->AddInit(script); }

void BridgeWindow::Navigate(const std::string& url) {
  navigated_ = url;
  hub_->Broadcast(NavigateMessage(url));
}

void BridgeWindow::Run() { hub_->Loop().Run(); }

void BridgeWindow::SetHtml(const std::string& html) {
  hub_->SetHtml(html);
  // Pages go to kHtmlPath, where the hub serves the HTML just stored, with the bridge's scripts.
  hub_->Broadcast(NavigateMessage(std::string(kHtmlPath)));
}

void BridgeWindow::SetSize(int, int, webview::Hint) {}

void BridgeWindow::SetTitle(const std::string& title) { hub_->SetTitle(title); }

void BridgeWindow::Terminate() { hub_->Loop().Terminate(); }

platform::NativeWindow BridgeWindow::NativeHandle() const { return platform::NativeWindow{}; }

}  // namespace bridge
